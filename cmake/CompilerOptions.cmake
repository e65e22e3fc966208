# How every target of the project is compiled.

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 99)
set(CMAKE_C_STANDARD_REQUIRED ON)
set(CMAKE_C_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_COMPILE_WARNING_AS_ERROR ${VELSIM_WARNINGS_AS_ERRORS})
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# Without these, two designs loaded into one process would not stay apart. The package gives them to designs that are
# built elsewhere, through velsim::headers.
set(VELSIM_APART_OPTIONS
    # The library exports everything, yet may inline its own functions.
    -fno-semantic-interposition
    # Unique symbols would make separately loaded designs share state, and keep them from unloading.
    $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fno-gnu-unique>
)

add_compile_options(
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Wimplicit-fallthrough
    "$<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast;-Woverloaded-virtual>"
    # Messages name our sources from the root of the tree, wherever it was built.
    -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=
    ${VELSIM_APART_OPTIONS}
)

if(VELSIM_SANITIZERS)
    add_compile_options(-fsanitize=${VELSIM_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${VELSIM_SANITIZERS})
endif()

if(VELSIM_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
