# Installs the libraries and their headers so that another project can
# find_package(Tarvel) and link tarvel::audit.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

get_property(tarvel_modules GLOBAL PROPERTY TARVEL_MODULES)
install(TARGETS ${tarvel_modules} EXPORT TarvelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY tarvel/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarvel
  FILES_MATCHING PATTERN "*.h" PATTERN "testdata" EXCLUDE PATTERN "test_support.h" EXCLUDE)
install(EXPORT TarvelTargets NAMESPACE tarvel:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tarvel)
configure_package_config_file(cmake/TarvelConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/TarvelConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tarvel)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TarvelConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TarvelConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/TarvelConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tarvel)
