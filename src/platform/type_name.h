#pragma once

#include <string>
#include <typeinfo>

namespace merolin::platform {

// The readable, namespace-qualified name of a type ("ravix::InternalTick").
std::string DemangledName(const std::type_info& type);
std::string Demangle(const char* mangledName);

template <class T>
std::string TypeName() {
  return DemangledName(typeid(T));
}

}  // namespace merolin::platform
