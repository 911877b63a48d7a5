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

# qx_static_twin(NAME): NAME_static, an archive of NAME's own object files
# (built once, position-independent), with NAME's usage requirements; the
# component libraries it links are taken as their twins too. A program that
# links twins has none of the component libraries to load and relocate at
# start-up, which a short run of the command-line client notices.
function(qx_static_twin name)
  if(TARGET ${name}_static)
    return()
  endif()
  add_library(${name}_static STATIC $<TARGET_OBJECTS:${name}>)
  set_target_properties(${name}_static PROPERTIES OUTPUT_NAME qxnntp-${name}-static)
  target_include_directories(${name}_static INTERFACE $<TARGET_PROPERTY:${name},INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_options(${name}_static INTERFACE $<TARGET_PROPERTY:${name},INTERFACE_LINK_OPTIONS>)
  get_target_property(links ${name} LINK_LIBRARIES)
  foreach(item IN LISTS links)
    if(TARGET ${item})
      get_target_property(output ${item} OUTPUT_NAME)
      if(output STREQUAL "qxnntp-${item}")
        qx_static_twin(${item})
        set(item ${item}_static)
      endif()
    endif()
    target_link_libraries(${name}_static PUBLIC ${item})
  endforeach()
endfunction()
