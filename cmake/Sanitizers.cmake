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

# The fuzz build instruments everything for libFuzzer's coverage and for
# AddressSanitizer and UndefinedBehaviorSanitizer; only the fuzz targets link
# the fuzzer's own main. Undefined behaviour stops the run, so the fuzzer
# keeps the input as a crash.
if(MEROLIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MEROLIN_FUZZ needs clang (libFuzzer)")
  endif()
  if(NOT MEROLIN_SANITIZE STREQUAL "")
    message(FATAL_ERROR "MEROLIN_FUZZ brings its own sanitizers: leave MEROLIN_SANITIZE empty")
  endif()
  # Without the function-type check: clang 14 cannot assemble its prologue data
  # in coroutines split for the fuzzer's coverage ("Cannot represent a
  # difference across sections").
  # The two checks that fail inside a system header stay recoverable, so that
  # the targets can excuse those reports alone (tests/fuzz/ubsan.supp); the
  # targets still stop on every report that is not excused.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
    -fno-omit-frame-pointer -fno-sanitize-recover=undefined
    -fsanitize-recover=nonnull-attribute,shift-exponent)
  add_link_options(-fsanitize=address,undefined)
endif()
