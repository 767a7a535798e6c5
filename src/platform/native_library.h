#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace merolin::platform {

// A shared library loaded by name at run time, when this is made. Looked for
// beside the program and in lib/ directories above it, then on the system's
// library path. Never unloaded: its threads may outlive this object.
class NativeLibrary {
 public:
  // Throws std::runtime_error when the library cannot be found or loaded.
  explicit NativeLibrary(std::string name);
  ~NativeLibrary();
  NativeLibrary(const NativeLibrary&) = delete;
  NativeLibrary& operator=(const NativeLibrary&) = delete;

  // The entry point `symbol`; throws std::runtime_error naming it when the
  // library has none.
  void* Entry(const char* symbol) const;

  template <class Function>
  Function Get(const char* symbol) const {
    return reinterpret_cast<Function>(Entry(symbol));
  }

 private:
  std::string name_;
  void* handle_ = nullptr;
};

}  // namespace merolin::platform
