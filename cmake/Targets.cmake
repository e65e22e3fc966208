# The kinds of target that the library is made of.

include(GNUInstallDirs)

# The C interface of a simulation library: all that a host sees of it.
set(VELSIM_C_HEADERS
    ${PROJECT_SOURCE_DIR}/core/vel_mapped_data.h ${PROJECT_SOURCE_DIR}/host/vel_shared_fifo.h
    ${PROJECT_SOURCE_DIR}/host/vel_tsi.h)

# velsim_add_module(<folder> SOURCES <file>... [DEPENDS <target>...])
#
# Makes the static library velsim_<folder>. All modules together are the runtime, and their headers are its headers.
function(velsim_add_module folder)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPENDS")
    add_library(velsim_${folder} STATIC ${arg_SOURCES})
    target_include_directories(velsim_${folder} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(velsim_${folder} PUBLIC ${arg_DEPENDS})
    set_property(GLOBAL APPEND PROPERTY VELSIM_MODULES velsim_${folder})
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    set_property(GLOBAL APPEND PROPERTY VELSIM_HEADERS ${headers})
endfunction()

# velsim_add_runtime()
#
# Makes the targets by which designs are built on the runtime, here and from the installed package, where they are
# velsim::headers, velsim::c_interface and velsim::runtime (see cmake/Simulation.cmake). Call this after the last
# module.
function(velsim_add_runtime)
    # The headers of the runtime, and the options that code built on it needs. The C headers belong to the shipped
    # library, and are installed with it.
    get_property(headers GLOBAL PROPERTY VELSIM_HEADERS)
    list(REMOVE_ITEM headers ${VELSIM_C_HEADERS})
    add_library(velsim_headers INTERFACE)
    target_sources(velsim_headers INTERFACE FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR} FILES ${headers})
    target_compile_features(velsim_headers INTERFACE cxx_std_20)
    target_compile_options(velsim_headers INTERFACE ${VELSIM_APART_OPTIONS})
    target_link_libraries(velsim_headers INTERFACE Boost::headers)
    set_target_properties(velsim_headers PROPERTIES INTERFACE_POSITION_INDEPENDENT_CODE ON EXPORT_NAME headers)
    add_library(velsim::headers ALIAS velsim_headers)

    # The C interface, which each simulation library compiles with the VelFile.h of its design.
    add_library(velsim_c_interface INTERFACE)
    foreach(source IN ITEMS host/vel_tsi.cpp host/vel_tsi_handle.cpp)
        target_sources(velsim_c_interface INTERFACE
            $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/${source}>
            $<INSTALL_INTERFACE:${CMAKE_INSTALL_DATADIR}/velsim/${source}>)
    endforeach()
    set_target_properties(velsim_c_interface PROPERTIES EXPORT_NAME c_interface)
    add_library(velsim::c_interface ALIAS velsim_c_interface)

    # Every module in one archive, for the package. The libraries that the modules link are named again here, since
    # the modules themselves are not installed.
    get_property(modules GLOBAL PROPERTY VELSIM_MODULES)
    add_library(velsim_runtime STATIC)
    foreach(module IN LISTS modules)
        target_sources(velsim_runtime PRIVATE $<TARGET_OBJECTS:${module}>)
    endforeach()
    target_link_libraries(velsim_runtime PUBLIC velsim_headers Boost::filesystem Boost::thread Threads::Threads)
    set_target_properties(velsim_runtime PROPERTIES EXPORT_NAME runtime)
    add_library(velsim::runtime ALIAS velsim_runtime)
endfunction()
