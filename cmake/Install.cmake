# What `cmake --install` lays down: the library of the shipped design with its C headers, the two tools, and the files
# by which CMake and pkg-config find the library. The other designs and the static modules stay in the build tree.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(velsim PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

# Installed under include/velsim/ with the paths that they use to include each other.
target_sources(velsim PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR}
    FILES ${PROJECT_SOURCE_DIR}/core/vel_mapped_data.h ${PROJECT_SOURCE_DIR}/host/vel_shared_fifo.h
          ${PROJECT_SOURCE_DIR}/host/vel_tsi.h)

install(TARGETS velsim EXPORT velsim
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velsim)
install(TARGETS velsimhost velethsimd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/velsim)
install(EXPORT velsim FILE velsimConfig.cmake NAMESPACE velsim:: DESTINATION ${package_dir})
write_basic_package_version_file(velsimConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/velsimConfigVersion.cmake DESTINATION ${package_dir})

# The pkg-config file finds the rest from where it lies, so that the tree still works after `--prefix` or a move.
cmake_path(RELATIVE_PATH CMAKE_INSTALL_PREFIX BASE_DIRECTORY ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
    OUTPUT_VARIABLE pkgconfig_prefix)
configure_file(cmake/velsim.pc.in velsim.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/velsim.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
