# What `cmake --install` lays down: the library of the shipped design with its C headers, the two tools, the files by
# which CMake and pkg-config find the library, and what designs built elsewhere need: the runtime's headers, its
# archive, the sources of the C interface and velsim_add_simulation. The other designs and the modules stay in the
# build tree.

include(CMakePackageConfigHelpers)

set_target_properties(velsim PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

# Installed under include/velsim/ with the paths that they use to include each other.
target_sources(velsim PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR} FILES ${VELSIM_C_HEADERS})

install(TARGETS velsim velsim_headers velsim_c_interface velsim_runtime EXPORT velsim
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velsim)
install(FILES ${PROJECT_SOURCE_DIR}/host/vel_tsi.cpp ${PROJECT_SOURCE_DIR}/host/vel_tsi_handle.cpp
    DESTINATION ${CMAKE_INSTALL_DATADIR}/velsim/host)
install(TARGETS velsimhost velethsimd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/velsim)
install(EXPORT velsim FILE velsimTargets.cmake NAMESPACE velsim:: DESTINATION ${package_dir})
configure_package_config_file(cmake/velsimConfig.cmake.in velsimConfig.cmake INSTALL_DESTINATION ${package_dir}
    NO_SET_AND_CHECK_MACRO NO_CHECK_REQUIRED_COMPONENTS_MACRO)
write_basic_package_version_file(velsimConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/velsimConfig.cmake ${PROJECT_BINARY_DIR}/velsimConfigVersion.cmake
    cmake/Simulation.cmake cmake/DesignLibrary.map DESTINATION ${package_dir})

# The pkg-config file finds the rest from where it lies, so that the tree still works after `--prefix` or a move.
cmake_path(RELATIVE_PATH CMAKE_INSTALL_PREFIX BASE_DIRECTORY ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
    OUTPUT_VARIABLE pkgconfig_prefix)
configure_file(cmake/velsim.pc.in velsim.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/velsim.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
