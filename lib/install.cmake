# Install rules of libmio0, in two components, as a distribution splits a
# library: `runtime` holds the shared library's versioned file and its
# SONAME link (libmio0.so.1), `dev` everything needed to build against it:
# the public headers, the static library, the libmio0.so link, the CMake
# package and mio0.pc. Where the platform has no shared library (Windows),
# `dev` holds the static library alone.
include(CMakePackageConfigHelpers)

set(mio0_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/mio0)

install(FILES
    ${PROJECT_SOURCE_DIR}/include/mio0/mio0.h
    ${PROJECT_SOURCE_DIR}/include/mio0/mio0.hpp
    ${PROJECT_BINARY_DIR}/include/mio0/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mio0
  COMPONENT dev)

install(TARGETS mio0_static EXPORT mio0Targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
if(TARGET mio0_shared)
  install(TARGETS mio0_shared EXPORT mio0Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
endif()

install(EXPORT mio0Targets NAMESPACE mio0:: DESTINATION ${mio0_cmake_dir} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/install/mio0Config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/mio0Config.cmake
  INSTALL_DESTINATION ${mio0_cmake_dir}
  NO_SET_AND_CHECK_MACRO)
# The ABI changes with the major version only (the SONAME is
# libmio0.so.MAJOR), so any 1.x satisfies a request for 1.y with y <= x.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/mio0ConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/mio0Config.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/mio0ConfigVersion.cmake
  DESTINATION ${mio0_cmake_dir}
  COMPONENT dev)

file(RELATIVE_PATH MIO0_PC_PREFIX_FROM_PCDIR
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" MIO0_PC_PREFIX_FROM_PCDIR "${MIO0_PC_PREFIX_FROM_PCDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/install/mio0.pc.in ${CMAKE_CURRENT_BINARY_DIR}/mio0.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/mio0.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)
