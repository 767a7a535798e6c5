#pragma once

#include <exception>
#include <string_view>
#include <typeindex>

namespace ravix {

// The framework's logging facade: the caller's type names the category.
// Safe from any thread. Call as Debugger::Log(this, "...").
class Debugger {
 public:
  template <class T>
  static void Log(const T* /*_t*/, std::string_view _msg) {
    Log(std::type_index(typeid(T)), _msg);
  }
  template <class T>
  static void LogWarning(const T* /*_t*/, std::string_view _msg) {
    Warning(typeid(T), _msg);
  }
  template <class T>
  static void LogError(const T* /*_t*/, std::string_view _msg, std::exception_ptr _e = nullptr) {
    Error(typeid(T), _msg, std::move(_e));
  }
  // For static code without an object.
  static void Log(std::type_index _type, std::string_view _msg);

 private:
  static void Warning(std::type_index type, std::string_view msg);
  static void Error(std::type_index type, std::string_view msg, std::exception_ptr e);
};

}  // namespace ravix
