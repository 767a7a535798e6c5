merolin_unit_test(quillon_server_tests ${CMAKE_CURRENT_LIST_DIR}/server_test.cpp)
target_link_libraries(quillon_server_tests PRIVATE quillon CURL::libcurl)
