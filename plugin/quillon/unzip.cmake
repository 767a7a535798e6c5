# Parallel unzip: libzip reads the central directory, libdeflate inflates entries in one call,
# zlib streams the entries too big to hold in memory whole.
find_package(ZLIB REQUIRED)
target_sources(quillon PRIVATE ${CMAKE_CURRENT_LIST_DIR}/unzip.cpp)
target_link_libraries(quillon PRIVATE ZLIB::ZLIB)
