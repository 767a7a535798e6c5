# The loopback static file server (Boost.Beast, header-only).
target_sources(quillon PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/web_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_server_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_server_http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_server_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_server_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_server_session.cpp
  # The request-path rules and types, one file with the shell's desktop view.
  ${PROJECT_SOURCE_DIR}/src/platform/content_files.cpp
)
target_include_directories(quillon PRIVATE ${PROJECT_SOURCE_DIR}/src)
if(MEROLIN_SANITIZE STREQUAL "thread")
  # Asio's fenced blocks use atomic_thread_fence, which GCC warns TSan cannot
  # model; its queues are mutex-guarded, so the warning is not about our code.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/web_server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web_server_session.cpp PROPERTIES COMPILE_OPTIONS -Wno-tsan)
endif()
if(MEROLIN_SANITIZE STREQUAL "address")
  # UBSan checks a vptr it has not seen by probing memory through a pipe(), so
  # while every descriptor is spent it reports each one as invalid; the server
  # must keep running there, and its tests take it there on purpose.
  target_compile_options(quillon PRIVATE -fno-sanitize=vptr)
endif()
