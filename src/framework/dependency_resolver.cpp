/*
 * Builds services on demand and keeps them. Resolve answers from the stored instances first, then
 * runs the type's factory, which calls back into Resolve for the constructor's parameters, so
 * nested calls share one in-progress stack. A type with neither an instance nor a factory yields
 * null.
 */
#include "framework/dependency_resolver.h"

#include <exception>
#include <vector>

#include "platform/runtime/main_thread.h"
#include "platform/type_name.h"

namespace ravix {
namespace {

// The types under construction, innermost last: a cycle is a logic error
// rather than a stack overflow.
std::vector<std::type_index>& InProgress() {
  static std::vector<std::type_index> types;
  return types;
}

}  // namespace

std::unordered_map<std::type_index, DependencyResolver::Factory>& DependencyResolver::_types() {
  static auto* types = new std::unordered_map<std::type_index, Factory>();
  return *types;
}

std::unordered_map<std::type_index, std::shared_ptr<void>>& DependencyResolver::_instances() {
  static auto* instances = new std::unordered_map<std::type_index, std::shared_ptr<void>>();
  return *instances;
}

std::shared_ptr<void> DependencyResolver::Resolve(std::type_index type) {
  MEROLIN_ASSERT_MAIN_THREAD();
  if (auto found = _instances().find(type); found != _instances().end()) return found->second;
  auto binding = _types().find(type);
  if (binding == _types().end()) return nullptr;

  auto& inProgress = InProgress();
  // With A needing B and B needing A, the inner Resolve of A throws here, and both outer calls
  // wrap that error in an InvocationError.
  for (const auto& pending : inProgress) {
    if (pending == type) {
      throw std::logic_error("dependency cycle through " +
                             merolin::platform::Demangle(type.name()));
    }
  }
  inProgress.push_back(type);
  std::shared_ptr<void> made;
  try {
    made = binding->second();
  } catch (...) {
    // Without this pop, a later Resolve of the type would be reported as a cycle.
    inProgress.pop_back();
    std::throw_with_nested(InvocationError());
  }
  inProgress.pop_back();
  _instances()[type] = made;
  return made;
}

}  // namespace ravix
