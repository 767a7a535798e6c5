# Sanitizer builds instrument every target, including the tests, so the whole
# process is checked and not just the library.
if(MEROLIN_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(MEROLIN_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT MEROLIN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "MEROLIN_SANITIZE must be empty, address or thread")
endif()
