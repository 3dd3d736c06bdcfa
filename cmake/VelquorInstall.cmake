# Install rules of the Velquor package: the libraries velquor_odesolver and
# velquor_ode, their public headers (include/velquor/: the classic
# ODESolver.h and ODE.h, the C++ interface velquor.hpp, the C interface
# velquor.h and export.h), and the package
# configuration with which
#
#   find_package(Velquor 1.0 REQUIRED)
#   target_link_libraries(app PRIVATE Velquor::ODESolver)
#
# works against the prefix, and a pkg-config file, velquor.pc, for the
# integrator. Nothing else is installed: not the program, not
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

# The C++ runtime that the static libraries need (for GCC: stdc++ and m):
# what the C++ compiler links by itself beyond what the C compiler does
# (the C library and the compiler's support library). A C++ program has it
# from its compiler; a C program gets it from the package: from the CMake
# configuration where the finding project has no C++, and from velquor.pc.
# The shared libraries name it themselves.
set(VELQUOR_CXX_RUNTIME "")
if(NOT BUILD_SHARED_LIBS)
  set(VELQUOR_CXX_RUNTIME ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
  list(REMOVE_ITEM VELQUOR_CXX_RUNTIME c gcc gcc_s gcc_eh)
  list(REMOVE_DUPLICATES VELQUOR_CXX_RUNTIME)
endif()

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

# velquor.pc, relocatable: the prefix is found from the file's own place
# (${pcfiledir}), so that cmake --install --prefix elsewhere gives a file
# that is right there.
set(velquor_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH velquor_pc_up "/prefix/${velquor_pc_dir}" "/prefix")
string(REGEX REPLACE "/$" "" velquor_pc_up "${velquor_pc_up}")
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(VELQUOR_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(VELQUOR_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(VELQUOR_PC_PREFIX "\${pcfiledir}/${velquor_pc_up}")
set(VELQUOR_PC_CFLAGS "")
if(BUILD_SHARED_LIBS)
  set(VELQUOR_PC_CFLAGS " -DVELQUOR_SHARED")
endif()
list(TRANSFORM VELQUOR_CXX_RUNTIME PREPEND " -l" OUTPUT_VARIABLE velquor_pc_runtime)
string(REPLACE ";" "" VELQUOR_PC_RUNTIME "${velquor_pc_runtime}")
configure_file(cmake/velquor.pc.in ${CMAKE_CURRENT_BINARY_DIR}/velquor.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velquor.pc DESTINATION ${velquor_pc_dir})
