#pragma once

// What the fuzz targets share: a quiet log, a scratch directory of the
// process, and a check that stops the run with the broken property's text.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/log/app_log.h"

namespace merolin::fuzz {

// Every input logs what it did wrong; at fuzzing speed that is only noise,
// and exceptions, the one level left, are what a target never expects.
inline void QuietLog() { platform::AppLog::SetStderrLevel(platform::LogLevel::Exception); }

// A directory of this process under the temporary directory ($TMPDIR, which
// scripts/fuzz.sh points into its scratch directory), removed when the
// process ends normally.
inline const std::filesystem::path& ScratchDir() {
  static const std::filesystem::path dir = [] {
    const auto base = std::filesystem::temp_directory_path();
    std::string pattern = (base / "merolin-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchDir(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

// A property every input must keep; a broken one is a crash the fuzzer keeps.
inline void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace merolin::fuzz
