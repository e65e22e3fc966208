# How a design becomes a simulation library: in this tree, and, installed with the package, in a project of the user's
# own. Both build on the targets velsim::headers, velsim::c_interface and velsim::runtime, which here are those of
# cmake/Targets.cmake, and in the package are imported from where they were installed.

cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

# Read here, since a function sees the directory of its caller.
set(VELSIM_DESIGN_LIBRARY_MAP ${CMAKE_CURRENT_LIST_DIR}/DesignLibrary.map)

# Clang's sanitizers leave their runtime for the program to bring, so a library built with them has undefined symbols
# by design, and is linked without the check for them.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND VELSIM_SANITIZERS)
    set(VELSIM_UNDEFINED_SYMBOLS_ALLOWED ON)
endif()

# The libraries that the runtime is built on. The package looks for them only when a design is built, so that a host of
# the shipped library needs neither.
macro(velsim_find_dependencies)
    find_package(Threads REQUIRED)
    find_package(Boost 1.74 REQUIRED CONFIG COMPONENTS filesystem thread)
endmacro()

# velsim_add_simulation(<library> FOLDER <folder> [SOURCES <file>...] [ARCHIVES <static library>...])
#
# Makes lib<library>.so, which simulates one design behind the C interface. <folder> holds that design's VelFile.h; the
# rest of its code, if any, is in SOURCES, named from that folder, or in ARCHIVES, static libraries of this project that
# link velsim::headers. The library takes in the whole runtime, and is compiled as the runtime was: C++20,
# position-independent, and with the options that keep designs apart when several are loaded into one process.
function(velsim_add_simulation library)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER" "SOURCES;ARCHIVES")
    if(NOT arg_FOLDER)
        message(FATAL_ERROR "velsim_add_simulation(${library}) needs the FOLDER that holds the design's VelFile.h")
    endif()
    if(NOT TARGET Threads::Threads OR NOT TARGET Boost::filesystem OR NOT TARGET Boost::thread)
        velsim_find_dependencies()
    endif()
    cmake_path(ABSOLUTE_PATH arg_FOLDER)
    list(TRANSFORM arg_SOURCES PREPEND ${arg_FOLDER}/)

    add_library(${library} SHARED ${arg_SOURCES})
    set_target_properties(${library} PROPERTIES CXX_EXTENSIONS OFF)
    target_include_directories(${library} PRIVATE ${arg_FOLDER})
    target_link_libraries(${library} PRIVATE velsim::c_interface velsim::headers ${arg_ARCHIVES})

    # The whole runtime goes in, including what this design never calls.
    get_property(modules GLOBAL PROPERTY VELSIM_MODULES)
    if(modules)
        foreach(archive IN LISTS modules)
            target_sources(${library} PRIVATE $<TARGET_OBJECTS:${archive}>)
        endforeach()
        target_link_libraries(${library} PRIVATE ${modules} PUBLIC $<BUILD_INTERFACE:Boost::headers>)
        # What users of an installed library see is given where it is installed.
        target_include_directories(${library} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
    else()
        target_link_libraries(${library} PRIVATE $<LINK_LIBRARY:WHOLE_ARCHIVE,velsim::runtime>)
        # A host of this project that links the library finds the C headers. Messages name the runtime's sources as
        # they are named in its own tree.
        get_target_property(include velsim::headers HEADER_DIRS)
        get_target_property(interface velsim::c_interface INTERFACE_SOURCES)
        list(GET interface 0 interface)
        cmake_path(GET interface PARENT_PATH interface)
        cmake_path(GET interface PARENT_PATH interface)
        target_include_directories(${library} INTERFACE $<BUILD_INTERFACE:${include}>)
        target_compile_options(${library} PRIVATE -fmacro-prefix-map=${include}/= -fmacro-prefix-map=${interface}/=)
    endif()
    foreach(archive IN LISTS arg_ARCHIVES)
        target_sources(${library} PRIVATE $<TARGET_OBJECTS:${archive}>)
    endforeach()
    # The library's references to its own symbols, data and virtual tables too, bind to itself: that is faster, and
    # keeps two designs in one process apart, even in a host that links both. It exports only what designs and hosts
    # use (see the map).
    target_link_options(${library} PRIVATE LINKER:-Bsymbolic LINKER:--version-script=${VELSIM_DESIGN_LIBRARY_MAP})
    set_property(TARGET ${library} APPEND PROPERTY LINK_DEPENDS ${VELSIM_DESIGN_LIBRARY_MAP})
    # A function that the design uses and nobody defines, such as one of a source left out of SOURCES, fails the link
    # with its name, rather than the library's load with a mangled one.
    if(NOT VELSIM_UNDEFINED_SYMBOLS_ALLOWED)
        target_link_options(${library} PRIVATE LINKER:--no-undefined)
    endif()
endfunction()

cmake_policy(POP)
