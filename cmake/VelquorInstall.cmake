# Install rules of the Velquor package: the libraries velquor_odesolver and
# velquor_ode, their public headers (include/velquor/: the classic
# ODESolver.h and ODE.h, the C++ interface velquor.hpp, the C interface
# velquor.h and export.h), and the package
# configuration with which
#
#   find_package(Velquor 1.0 REQUIRED)
#   target_link_libraries(app PRIVATE Velquor::ODESolver)
#
# works against the prefix. Nothing else is installed: not the program, not
# the tests, not the benchmarks, not the private headers of src/, which only the library's own sources include.
include(CMakePackageConfigHelpers)

set(VELQUOR_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Velquor"
    CACHE STRING "Where the package configuration of Velquor is installed, relative to the prefix")

install(TARGETS velquor_odesolver velquor_ode
  EXPORT VelquorTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/velquor DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT VelquorTargets
  NAMESPACE Velquor::
  DESTINATION ${VELQUOR_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/VelquorConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/VelquorConfig.cmake
  INSTALL_DESTINATION ${VELQUOR_INSTALL_CMAKEDIR})
# A newer 1.x is accepted where 1.0 is asked for; 2.0 would change the
# interface.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VelquorConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/VelquorConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/VelquorConfigVersion.cmake
  DESTINATION ${VELQUOR_INSTALL_CMAKEDIR})
