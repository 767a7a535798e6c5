#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace merolin::platform {

// A shared library loaded by name at run time, its entry points looked up on
// first use. Looked for beside the program and in lib/ directories above it,
// then on the system's library path.
class NativeLibrary {
 public:
  explicit NativeLibrary(std::string name);
  ~NativeLibrary();
  NativeLibrary(const NativeLibrary&) = delete;
  NativeLibrary& operator=(const NativeLibrary&) = delete;

  // The entry point `symbol`; throws std::runtime_error when the library or
  // the symbol cannot be found.
  void* Entry(const char* symbol);

  template <class Function>
  Function Get(const char* symbol) {
    return reinterpret_cast<Function>(Entry(symbol));
  }

 private:
  void Load();

  std::string name_;
  void* handle_ = nullptr;
};

}  // namespace merolin::platform
