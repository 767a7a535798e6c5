# The test writes archives with libzip; the plugin's imported target is local to its directory.
if(NOT TARGET PkgConfig::LIBZIP)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
endif()
merolin_unit_test(quillon_unzip_tests ${CMAKE_CURRENT_LIST_DIR}/unzip_test.cpp)
target_include_directories(quillon_unzip_tests SYSTEM PRIVATE ${LIBDEFLATE_INCLUDE_DIR})
target_link_libraries(quillon_unzip_tests PRIVATE quillon PkgConfig::LIBZIP ${LIBDEFLATE_LIBRARY})
