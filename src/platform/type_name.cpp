/*
 * Turns compiler type names into readable ones through the C++ ABI's demangler; its malloc'ed
 * result is released with free, and a name it rejects is returned unchanged.
 */
#include "platform/type_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace merolin::platform {

std::string Demangle(const char* mangledName) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangledName, nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangledName);
}

std::string DemangledName(const std::type_info& type) { return Demangle(type.name()); }

}  // namespace merolin::platform
