# The server through its C interface alone: nothing of the shell is linked in.
add_executable(quillon_server_tests ${CMAKE_CURRENT_LIST_DIR}/server_test.cpp)
target_link_libraries(quillon_server_tests PRIVATE quillon CURL::libcurl GTest::gtest
  GTest::gtest_main merolin_warnings)
gtest_discover_tests(quillon_server_tests TEST_PREFIX "quillon_server_tests." DISCOVERY_TIMEOUT 30
  PROPERTIES LABELS unit TIMEOUT 120)
if(MEROLIN_SANITIZE STREQUAL "address")
  # Some tests spend every descriptor, where UBSan's vptr check cannot work
  # (see the plugin's web_server.cmake); the plugin's inline functions may
  # bind to this program's copies, so they go without the check too.
  target_compile_options(quillon_server_tests PRIVATE -fno-sanitize=vptr)
endif()

# The shell's wrapper of the plugin, over stand-in libraries: one whole, one
# without each entry point. In lib/ of the build tree, where the loader looks.
set(quillon_fake_libraries)
foreach(missing "" start_web_server stop_web_server quillon_bind_log un_zip)
  set(fake quillon_fake)
  if(missing)
    set(fake quillon_fake_without_${missing})
  endif()
  add_library(${fake} SHARED ${CMAKE_CURRENT_LIST_DIR}/fake_plugin.cpp)
  target_compile_definitions(${fake} PRIVATE $<$<BOOL:${missing}>:FAKE_WITHOUT_${missing}>)
  target_include_directories(${fake} PRIVATE ${PROJECT_SOURCE_DIR}/plugin/quillon)
  target_link_libraries(${fake} PRIVATE merolin_warnings)
  set_target_properties(${fake} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  list(APPEND quillon_fake_libraries ${fake})
endforeach()
merolin_unit_test(webserver_plugin_tests ${CMAKE_CURRENT_LIST_DIR}/plugin_wrapper_test.cpp)
add_dependencies(webserver_plugin_tests ${quillon_fake_libraries})
