# qx_add_library(NAME src...): one component library of the installable
# package. Its public headers live in include/qxnntp/NAME/, its internal ones
# beside its sources; the installed file is libqxnntp-NAME, the exported
# target QxNntp::NAME.
function(qx_add_library name)
  add_library(${name} ${ARGN})
  add_library(QxNntp::${name} ALIAS ${name})
  target_include_directories(${name}
    PUBLIC
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
      $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_features(${name} PUBLIC cxx_std_20)
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME qxnntp-${name}
    EXPORT_NAME ${name}
    POSITION_INDEPENDENT_CODE ON
    VERSION ${PROJECT_VERSION}
    SOVERSION ${QX_SOVERSION})
  if(QX_INSTALL)
    install(TARGETS ${name} EXPORT QxNntpTargets
      ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
      RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qxnntp/${name}
      DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qxnntp)
  endif()
endfunction()
