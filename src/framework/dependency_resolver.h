#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <typeindex>
#include <unordered_map>

#include "platform/runtime/main_thread.h"

namespace ravix {

// Declares the services an implementation's constructor takes, in parameter
// order: `using Injects = ravix::Inject<IFoo, IBar>;` beside a constructor
// taking (std::shared_ptr<IFoo>, std::shared_ptr<IBar>).
template <class... Services>
struct Inject {};

// Thrown by Resolve when an implementation's constructor throws; the
// constructor's own error is nested inside.
class InvocationError : public std::runtime_error {
 public:
  InvocationError()
      : std::runtime_error("Exception has been thrown by the target of an invocation.") {}
};

// The process-wide registry of platform services, keyed by interface. A type
// binding is constructed at its first Resolve and cached; an instance binding
// always wins. Main thread only: it takes no lock.
class DependencyResolver {
 public:
  template <class Interface, class Implementation>
  static void Register() {
    MEROLIN_ASSERT_MAIN_THREAD();
    static_assert(std::is_base_of_v<Interface, Implementation>,
                  "the implementation must derive from the interface");
    _types()[typeid(Interface)] = [] {
      std::shared_ptr<Interface> made = Construct<Implementation>();
      return std::shared_ptr<void>(made, made.get());
    };
  }

  template <class T>
  static void Register(std::shared_ptr<T> t) {
    MEROLIN_ASSERT_MAIN_THREAD();
    _instances()[typeid(T)] = std::shared_ptr<void>(t, t.get());
  }

  // Forgets every binding and every service made: a fresh start of the app,
  // as tests need between runs of the start-up.
  static void Clear() {
    MEROLIN_ASSERT_MAIN_THREAD();
    _types().clear();
    _instances().clear();
  }

  // The service bound to T, or null when nothing is.
  template <class T>
  static std::shared_ptr<T> Resolve() {
    // The key guarantees the stored pointer was made from a T.
    auto found = Resolve(std::type_index(typeid(T)));
    return std::shared_ptr<T>(found, static_cast<T*>(found.get()));
  }

 private:
  using Factory = std::function<std::shared_ptr<void>()>;

  template <class T, class = void>
  struct InjectsOf {
    using type = Inject<>;
  };
  template <class T>
  struct InjectsOf<T, std::void_t<typename T::Injects>> {
    using type = typename T::Injects;
  };

  template <class T, class... Services>
  static std::shared_ptr<T> ConstructWith(Inject<Services...>) {
    // Braces resolve the parameters left to right.
    std::tuple<std::shared_ptr<Services>...> args{Resolve<Services>()...};
    return std::apply([](auto&&... a) { return std::make_shared<T>(std::move(a)...); },
                      std::move(args));
  }

  template <class T>
  static std::shared_ptr<T> Construct() {
    return ConstructWith<T>(typename InjectsOf<T>::type{});
  }

  static std::shared_ptr<void> Resolve(std::type_index type);

  static std::unordered_map<std::type_index, Factory>& _types();
  static std::unordered_map<std::type_index, std::shared_ptr<void>>& _instances();
};

}  // namespace ravix
