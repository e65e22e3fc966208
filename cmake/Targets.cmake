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

# velsim_link_runtime(<shared library>)
#
# Puts the whole runtime into a shared library, including what that library never calls itself.
function(velsim_link_runtime library)
    get_property(modules GLOBAL PROPERTY VELSIM_MODULES)
    foreach(module IN LISTS modules)
        target_sources(${library} PRIVATE $<TARGET_OBJECTS:${module}>)
    endforeach()
    target_link_libraries(${library} PRIVATE ${modules} PUBLIC Boost::headers)
    target_include_directories(${library} PUBLIC ${PROJECT_SOURCE_DIR})
    # The library's own calls bind directly: that is faster, and keeps two designs in one process apart.
    target_link_options(${library} PRIVATE LINKER:-Bsymbolic-functions)
endfunction()
