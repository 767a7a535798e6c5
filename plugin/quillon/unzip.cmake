# Parallel unzip: libzip reads the central directory, libdeflate inflates entries in one call,
# zlib streams the entries too big to hold in memory whole.
find_package(ZLIB REQUIRED)
target_sources(quillon PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/unzip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unzip_central_directory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unzip_extract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unzip_names.cpp
)
target_link_libraries(quillon PRIVATE ZLIB::ZLIB)
