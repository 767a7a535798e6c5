/*
 * Checks the dependency registry and the singleton base class. A binding maps an interface to a
 * type or to a ready instance; resolving a type binding builds the object on first use, fills its
 * constructor parameters through the same registry, and hands out that one object afterwards.
 * Bindings, static counters and singletons outlast a single test, so each test uses types of its
 * own, and IUnbound must never be registered because two tests rely on it resolving to null.
 */
#include "framework/dependency_resolver.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "framework/singleton.h"

namespace resolver_test {

using ravix::DependencyResolver;
using ravix::Inject;

// Each test binds its own interfaces: the registry lives for the process.
struct IClock {
  virtual ~IClock() = default;
};
struct IWatch {
  virtual ~IWatch() = default;
};
struct IStore {
  virtual ~IStore() = default;
};
struct IUnbound {
  virtual ~IUnbound() = default;
};
struct IScreen {
  virtual ~IScreen() = default;
  virtual std::string Name() const = 0;
};
struct IFlaky {
  virtual ~IFlaky() = default;
};
struct IShared {
  virtual ~IShared() = default;
};

// Counts constructions across the whole process, which lets a test tell a lazy, single build from
// an eager or repeated one.
struct Clock : IClock {
  Clock() { ++constructed; }
  static inline int constructed = 0;
};

struct Watch : IWatch {};

// Injects names the interfaces to resolve, in the same order as the constructor parameters. The
// members are kept so the test can see what was passed in.
struct Store : IStore {
  using Injects = Inject<IWatch, IUnbound>;
  Store(std::shared_ptr<IWatch> w, std::shared_ptr<IUnbound> u)
      : watch(std::move(w)), unbound(std::move(u)) {}
  std::shared_ptr<IWatch> watch;
  std::shared_ptr<IUnbound> unbound;
};

struct TypeScreen : IScreen {
  std::string Name() const override { return "type"; }
};
struct InstanceScreen : IScreen {
  std::string Name() const override { return "instance"; }
};

// Throws on the first attempt only, so a second resolve can show whether the failure was
// remembered.
struct Flaky : IFlaky {
  Flaky() {
    if (++attempts == 1) throw std::runtime_error("first construction fails");
  }
  static inline int attempts = 0;
};

// The interface sits at an offset inside the implementation.
struct Padding {
  virtual ~Padding() = default;
  long pad[4] = {};
};
// Padding comes first among the bases, so a pointer to the IShared part differs from a pointer to
// the whole object.
struct SharedImpl : Padding, IShared {};

TEST(DependencyResolverTest, UnboundInterfaceResolvesToNull) {
  EXPECT_EQ(DependencyResolver::Resolve<IUnbound>(), nullptr);
}

TEST(DependencyResolverTest, TypeBindingIsBuiltOnceOnFirstResolve) {
  DependencyResolver::Register<IClock, Clock>();
  // Registering alone must not build anything; the count moves to 1 at the first Resolve and stays
  // there after the second.
  EXPECT_EQ(Clock::constructed, 0);
  auto first = DependencyResolver::Resolve<IClock>();
  auto second = DependencyResolver::Resolve<IClock>();
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(Clock::constructed, 1);
}

TEST(DependencyResolverTest, ConstructorParametersAreResolvedInTurnAndUnboundOnesAreNull) {
  DependencyResolver::Register<IWatch, Watch>();
  DependencyResolver::Register<IStore, Store>();
  auto store = std::dynamic_pointer_cast<Store>(DependencyResolver::Resolve<IStore>());
  ASSERT_NE(store, nullptr);
  EXPECT_NE(store->watch, nullptr);
  // The store must receive the very object that a direct Resolve returns, not a private copy.
  EXPECT_EQ(store->watch, DependencyResolver::Resolve<IWatch>());
  EXPECT_EQ(store->unbound, nullptr);
}

TEST(DependencyResolverTest, InstanceBindingWinsOverTypeBinding) {
  DependencyResolver::Register<IScreen, TypeScreen>();
  // This resolve matters for the order: the type binding has already built and cached its object
  // when the instance is registered, and the instance must still win.
  EXPECT_EQ(DependencyResolver::Resolve<IScreen>()->Name(), "type");
  auto instance = std::make_shared<InstanceScreen>();
  DependencyResolver::Register<IScreen>(instance);
  EXPECT_EQ(DependencyResolver::Resolve<IScreen>(), instance);
  // Rebinding the type changes nothing while an instance answers.
  DependencyResolver::Register<IScreen, TypeScreen>();
  EXPECT_EQ(DependencyResolver::Resolve<IScreen>()->Name(), "instance");
}

// The resolver throws InvocationError with the constructor's own exception nested inside, hence
// the inner rethrow. The next Resolve must construct again, which makes two attempts in total.
TEST(DependencyResolverTest, FailingConstructionIsWrappedAndCachesNothing) {
  DependencyResolver::Register<IFlaky, Flaky>();
  try {
    DependencyResolver::Resolve<IFlaky>();
    FAIL() << "no error";
  } catch (const ravix::InvocationError& error) {
    try {
      std::rethrow_if_nested(error);
      FAIL() << "no inner error";
    } catch (const std::runtime_error& inner) {
      EXPECT_STREQ(inner.what(), "first construction fails");
    }
  }
  EXPECT_NE(DependencyResolver::Resolve<IFlaky>(), nullptr);
  EXPECT_EQ(Flaky::attempts, 2);
}

TEST(DependencyResolverTest, ResolvedPointerAddressesTheInterface) {
  DependencyResolver::Register<IShared, SharedImpl>();
  auto shared = DependencyResolver::Resolve<IShared>();
  ASSERT_NE(shared, nullptr);
  // The cast reads type information through the pointer, so it works only if the pointer was
  // adjusted to the IShared part when the resolver converted it.
  EXPECT_NE(dynamic_cast<SharedImpl*>(shared.get()), nullptr);
}

class Voice : public ravix::Singleton<Voice> {
 public:
  int words = 0;
};

// The error text starts with the qualified type name. The failed construction must leave the first
// instance in place, which the surviving value 3 confirms.
TEST(SingletonTest, FirstInstanceStaysAndASecondConstructionFails) {
  Voice& voice = Voice::instance();
  voice.words = 3;
  EXPECT_EQ(&Voice::instance(), &voice);
  try {
    Voice second;
    FAIL() << "constructed twice";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "resolver_test::Voice单例！");
  }
  EXPECT_EQ(Voice::instance().words, 3);
}

class Scoped : public ravix::Singleton<Scoped> {};

// Scoped must not have been instantiated earlier in the process, or the local object would count
// as a second one and throw. Once it leaves scope the slot is free, and instance() has to supply a
// new object that stays the same between calls.
TEST(SingletonTest, DirectConstructionBecomesTheInstanceUntilItGoesAway) {
  {
    Scoped scoped;
    EXPECT_EQ(&Scoped::instance(), &scoped);
  }
  Scoped& fresh = Scoped::instance();
  EXPECT_EQ(&Scoped::instance(), &fresh);
}

}  // namespace resolver_test
