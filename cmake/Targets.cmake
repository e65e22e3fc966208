# The kinds of target that the library is made of.

# velsim_add_module(<folder> SOURCES <file>... [DEPENDS <target>...])
#
# Makes the static library velsim_<folder>. All modules together are the runtime.
function(velsim_add_module folder)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPENDS")
    add_library(velsim_${folder} STATIC ${arg_SOURCES})
    target_include_directories(velsim_${folder} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(velsim_${folder} PUBLIC ${arg_DEPENDS})
    set_property(GLOBAL APPEND PROPERTY VELSIM_MODULES velsim_${folder})
endfunction()

# velsim_add_simulation(<library> FOLDER <folder> [SOURCES <file>...] [ARCHIVES <static library>...])
#
# Makes lib<library>.so, which simulates one design behind the C interface. <folder> holds that design's VelFile.h; the
# rest of its code, if any, is in SOURCES, named from that folder, or in ARCHIVES. Call this after the last module.
function(velsim_add_simulation library)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER" "SOURCES;ARCHIVES")
    cmake_path(ABSOLUTE_PATH arg_FOLDER)
    list(TRANSFORM arg_SOURCES PREPEND ${arg_FOLDER}/)
    add_library(${library} SHARED
        ${PROJECT_SOURCE_DIR}/host/vel_tsi.cpp ${PROJECT_SOURCE_DIR}/host/vel_tsi_handle.cpp ${arg_SOURCES})
    # What users of an installed library see is given where it is installed.
    target_include_directories(${library} PRIVATE ${arg_FOLDER} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)

    # The whole runtime goes in, including what this design never calls.
    get_property(modules GLOBAL PROPERTY VELSIM_MODULES)
    foreach(archive IN LISTS modules arg_ARCHIVES)
        target_sources(${library} PRIVATE $<TARGET_OBJECTS:${archive}>)
    endforeach()
    target_link_libraries(${library} PRIVATE ${modules} ${arg_ARCHIVES} PUBLIC $<BUILD_INTERFACE:Boost::headers>)
    # The library's own calls bind directly: that is faster, and keeps two designs in one process apart.
    target_link_options(${library} PRIVATE LINKER:-Bsymbolic-functions)
endfunction()
