# The installed package: the exported targets with a config and version file
# for find_package(QxNntp), a pkg-config file, and the generated version
# header.
include(CMakePackageConfigHelpers)

set(QX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QxNntp)
install(EXPORT QxNntpTargets NAMESPACE QxNntp:: DESTINATION ${QX_CMAKE_DIR} COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QxNntpConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QxNntpConfig.cmake INSTALL_DESTINATION ${QX_CMAKE_DIR})
# 0.x releases are compatible only within the same minor version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QxNntpConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QxNntpConfig.cmake ${PROJECT_BINARY_DIR}/QxNntpConfigVersion.cmake
  DESTINATION ${QX_CMAKE_DIR} COMPONENT Development)

install(FILES ${PROJECT_BINARY_DIR}/include/qxnntp/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qxnntp COMPONENT Development)

# pkg-config: one module for the whole client stack; the libraries in link
# order.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QX_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(QX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QX_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(QX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/qxnntp.pc.in ${PROJECT_BINARY_DIR}/qxnntp.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qxnntp.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
