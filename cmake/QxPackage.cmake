# The installed package: the exported targets with a config and version file
# for find_package(QxNntp), a pkg-config file, and the generated version
# header.
include(CMakePackageConfigHelpers)

set(QX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QxNntp)
if(BUILD_SHARED_LIBS)
  set(QX_SHARED ON)
else()
  set(QX_SHARED OFF)
endif()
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

# pkg-config: one module for the whole client stack, the libraries in link
# order. The prefix is found from the file's own place, so that an install
# with "cmake --install --prefix" elsewhere finds its headers too.
file(RELATIVE_PATH QX_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" QX_PC_UP "${QX_PC_UP}")
set(QX_PC_PREFIX "\${pcfiledir}/${QX_PC_UP}")
set(QX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
set(QX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/qxnntp.pc.in ${PROJECT_BINARY_DIR}/qxnntp.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qxnntp.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

# The Debian package of everything: programs, libraries, headers, man pages,
# desktop file and icon. Build it from a tree configured with
# -DCMAKE_INSTALL_PREFIX=/usr (scripts/package does that).
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qxnews RENAME copyright)
set(QX_DEB_CHANGELOG ${PROJECT_BINARY_DIR}/changelog.gz)
string(TIMESTAMP QX_BUILD_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${PROJECT_BINARY_DIR}/changelog
  "qxnews (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}; see CHANGELOG.md in the source.\n\n"
  " -- The qxnews developers <qxnews@example.org>  ${QX_BUILD_DATE}\n")
add_custom_command(OUTPUT ${QX_DEB_CHANGELOG}
  COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/changelog > ${QX_DEB_CHANGELOG}
  DEPENDS ${PROJECT_BINARY_DIR}/changelog)
add_custom_target(deb_changelog ALL DEPENDS ${QX_DEB_CHANGELOG})
install(FILES ${QX_DEB_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qxnews)

set(CPACK_PACKAGE_NAME qxnews)
set(CPACK_PACKAGE_VENDOR "The qxnews developers")
set(CPACK_PACKAGE_CONTACT "The qxnews developers <qxnews@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small Usenet newsreader and NNTP client library")
set(CPACK_PACKAGE_DESCRIPTION "qxnews reads and posts articles on NNTP news servers, with attachments.
qxnntp is its command-line client. The NNTP client components are shared
libraries with headers, a CMake package and a pkg-config file.")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION news)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The libraries are registered with the linker cache by a trigger.
file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/triggers)
include(CPack)

# API reference: cmake --build BUILD --target docs (Doxygen).
find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  set(QX_DOCS_OUT ${PROJECT_BINARY_DIR}/docs)
  if(NOT QX_DOCS_INPUT)
    set(QX_DOCS_INPUT "${PROJECT_SOURCE_DIR}/include/qxnntp ${PROJECT_BINARY_DIR}/include/qxnntp ${PROJECT_SOURCE_DIR}/docs/api/mainpage.md")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/docs/api/Doxyfile.in ${PROJECT_BINARY_DIR}/Doxyfile @ONLY)
  add_custom_target(docs
    COMMAND ${DOXYGEN_EXECUTABLE} ${PROJECT_BINARY_DIR}/Doxyfile
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    COMMENT "API reference in ${QX_DOCS_OUT}/html"
    VERBATIM)
endif()
