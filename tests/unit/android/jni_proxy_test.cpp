/*
 * Checks proxies: Java objects that implement an interface and pass its calls to a C++ handler. A
 * test builds a Proxy, often with a handler from Calls, lets Java call it, then compares the
 * recorded method, arguments and thread, or the answer Java got back. Other tests cover lifetime:
 * a Java object can outlive its Proxy, and calls on it must then reach no handler.
 */
#include "platform/android/jni_proxy.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/android/jni_call.h"
#include "platform/android/jni_env.h"

namespace merolin::platform::jni {
namespace {

constexpr char kListener[] = "org.merolin.standin.Recorder$Listener";
using ListenerObject = Object<"org.merolin.standin.Recorder$Listener">;

// What a proxy's handler was called with, and from which thread.
struct Calls {
  // Java may call the handler from another thread, so recording is locked. The tests read the
  // vectors without the lock, after the Java call that fills them has returned.
  std::mutex lock;
  std::vector<std::string> methods;
  std::vector<std::vector<Value>> arguments;
  std::vector<std::thread::id> threads;

  // The default answer is an empty Value, meaning no answer. The handler holds `this`, so a Calls
  // object must outlive the proxies that record into it.
  ProxyHandler Recording(Value answer = {}) {
    return [this, answer](std::string_view method, const std::vector<Value>& args) {
      std::lock_guard hold(lock);
      methods.emplace_back(method);
      arguments.push_back(args);
      threads.push_back(std::this_thread::get_id());
      return answer;
    };
  }
};

class JniProxyTest : public ::testing::Test {
 protected:
  Class& recorder_ = FindClass("org.merolin.standin.Recorder");
  Calls calls_;
};

TEST_F(JniProxyTest, CallFromAJavaThreadReachesTheHandlerWithItsArguments) {
  Proxy listener(kListener, calls_.Recording());
  CallStatic<void>(recorder_, "callFromThread",
                   listener.As<"org.merolin.standin.Recorder$Listener">(), "中文😀");

  // Checked right away without a wait, so callFromThread must not return before its thread has
  // delivered the event.
  ASSERT_EQ(calls_.methods, std::vector<std::string>{"onEvent"});
  const std::vector<Value> expected{std::string("中文😀"), std::int32_t{7}, std::int64_t{1} << 40,
                                    true, 0.5};
  EXPECT_EQ(calls_.arguments[0], expected);
  EXPECT_NE(calls_.threads[0], std::this_thread::get_id());
}

TEST_F(JniProxyTest, AnswersAreBoxedForJava) {
  Proxy scoring(kListener, calls_.Recording(std::int32_t{42}));
  EXPECT_EQ(CallStatic<int>(recorder_, "score", ListenerObject(scoring.get()), "we"), 42);
  EXPECT_EQ(calls_.arguments.back(), std::vector<Value>{std::string("we")});

  // Small ints and booleans come from boxes made once, the others are boxed per call.
  for (const std::int32_t answer : {-129, -128, 127, 128, 1 << 20}) {
    // -128 and 127 are the ends of the range Integer.valueOf is guaranteed to cache; -129 and 128
    // lie just outside it, so both ways of boxing are tried at their border.
    Proxy answering(kListener, calls_.Recording(answer));
    EXPECT_EQ(CallStatic<int>(recorder_, "score", ListenerObject(answering.get()), ""), answer);
  }
  for (const bool answer : {true, false}) {
    Proxy ready(kListener, calls_.Recording(answer));
    EXPECT_EQ(CallStatic<bool>(recorder_, "ready", ListenerObject(ready.get())), answer);
    EXPECT_TRUE(calls_.arguments.back().empty());
  }

  // No answer for a primitive return type reads as its zero.
  Proxy silent(kListener, calls_.Recording());
  EXPECT_FALSE(CallStatic<bool>(recorder_, "ready", ListenerObject(silent.get())));
  EXPECT_EQ(CallStatic<int>(recorder_, "score", ListenerObject(silent.get()), ""), 0);
}

// Each parameter type has its own way in; an interface of many methods,
// some inherited, shows that every call reaches the handler by its own name.
TEST_F(JniProxyTest, ArgumentsArriveByTheirParameterTypes) {
  constexpr char kStatement[] = "java.sql.PreparedStatement";
  Class& statement = FindClass(kStatement);
  Proxy proxy(kStatement, calls_.Recording());
  const jobject object = proxy.get();
  const GlobalRef boxed =
      CallStatic<Object<"java.lang.Integer">>(FindClass("java.lang.Integer"), "valueOf", 7);
  const GlobalRef bigBox =
      CallStatic<Object<"java.lang.Long">>(FindClass("java.lang.Long"), "valueOf", 1L << 40);
  const GlobalRef text = CallStatic<Object<"java.lang.String">>(FindClass("java.lang.String"),
                                                                "valueOf", Object<>(boxed.get()));
  using AnyObject = Object<"java.lang.Object">;
  using String = Object<"java.lang.String">;
  // Value has fewer types than Java: byte and short arrive widened to int32, so setByte(2, -3) is
  // recorded as 2 and an int32 -3, and float arrives as double. Both a null and an object of some
  // other class, here the proxy itself, arrive as monostate, so a handler can't tell those two
  // apart.
  const struct {
    const char* method;
    std::function<void()> call;
    std::vector<Value> expected;
  } cases[] = {
      {"setBoolean", [&] { Call<void>(statement, object, "setBoolean", 1, true); }, {1, true}},
      {"setByte",
       [&] { Call<void>(statement, object, "setByte", 2, std::int8_t{-3}); },
       {2, std::int32_t{-3}}},
      {"setShort",
       [&] { Call<void>(statement, object, "setShort", 3, std::int16_t{-4}); },
       {3, std::int32_t{-4}}},
      {"setLong",
       [&] { Call<void>(statement, object, "setLong", 4, std::int64_t{1} << 40); },
       {4, std::int64_t{1} << 40}},
      {"setFloat", [&] { Call<void>(statement, object, "setFloat", 5, 0.5f); }, {5, 0.5}},
      {"setDouble", [&] { Call<void>(statement, object, "setDouble", 6, 0.25); }, {6, 0.25}},
      {"setString",
       [&] { Call<void>(statement, object, "setString", 7, "中文😀"); },
       {7, std::string("中文😀")}},
      {"setString",
       [&] { Call<void>(statement, object, "setString", 8, String(nullptr)); },
       {8, std::monostate{}}},
      // An Object parameter carries what the value turns out to be.
      {"setObject",
       [&] { Call<void>(statement, object, "setObject", 9, AnyObject(boxed.get())); },
       {9, std::int32_t{7}}},
      {"setObject",
       [&] { Call<void>(statement, object, "setObject", 10, AnyObject(bigBox.get())); },
       {10, std::int64_t{1} << 40}},
      {"setObject",
       [&] { Call<void>(statement, object, "setObject", 11, AnyObject(text.get())); },
       {11, std::string("7")}},
      {"setObject",
       [&] { Call<void>(statement, object, "setObject", 12, AnyObject(object)); },
       {12, std::monostate{}}},
      {"close", [&] { Call<void>(statement, object, "close"); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    c.call();
    EXPECT_EQ(calls_.methods.back(), c.method);
    EXPECT_EQ(calls_.arguments.back(), c.expected);
  }
}

// The handler is kept alive until its call returns.
TEST_F(JniProxyTest, HandlerMayDropItsOwnProxy) {
  // Held in an optional so that the handler can destroy the proxy while its own call is still
  // running.
  std::optional<Proxy> proxy;
  proxy.emplace(kListener,
                [&, answer = std::string("still here")](std::string_view,
                                                        const std::vector<Value>&) -> Value {
                  // After this line the handler has dropped its owner, yet `answer`, stored inside
                  // the closure, is read next. That works only because the call in progress holds
                  // on to the closure.
                  proxy.reset();
                  return static_cast<std::int32_t>(answer.size());
                });
  const GlobalRef javaKeepsIt(Env(), proxy->get());
  // "still here" has 10 characters, hence 10. The second call finds no handler and reads as 0, the
  // zero of the return type.
  EXPECT_EQ(CallStatic<int>(recorder_, "score", ListenerObject(javaKeepsIt), "x"), 10);
  EXPECT_FALSE(proxy.has_value());
  EXPECT_EQ(CallStatic<int>(recorder_, "score", ListenerObject(javaKeepsIt), "x"), 0);
}

TEST_F(JniProxyTest, HandlerErrorReachesTheJavaCallerNotTheVm) {
  Proxy failing(kListener, [](std::string_view, const std::vector<Value>&) -> Value {
    // A C++ exception can't unwind through Java frames, so it is turned into a RuntimeException
    // with the same message, which then comes back here as a JavaException.
    throw std::runtime_error("handler broke");
  });
  try {
    CallStatic<int>(recorder_, "score", ListenerObject(failing.get()), "x");
    FAIL() << "no exception";
  } catch (const JavaException& error) {
    EXPECT_EQ(error.class_name(), "java.lang.RuntimeException");
    EXPECT_EQ(error.message(), "handler broke");
  }
}

TEST_F(JniProxyTest, ObjectMethodsAreAnsweredInJava) {
  Proxy first(kListener, calls_.Recording());
  Proxy second(kListener, calls_.Recording());
  const std::string answer = CallStatic<std::string>(recorder_, "objectMethods", first, second);
  // The answer ends with the first proxy's text, built from its id and interface name. The empty
  // `methods` below shows that none of this went through the handlers.
  EXPECT_EQ(answer,
            "true,false,true,NativeProxy#" + std::to_string(first.id()) + "(" + kListener + ")");
  EXPECT_TRUE(calls_.methods.empty());
}

TEST_F(JniProxyTest, ReleasedIdIsNeverReused) {
  std::int64_t releasedId = 0;
  GlobalRef javaKeepsIt;
  {
    Proxy dropped(kListener, calls_.Recording(std::int32_t{1}));
    releasedId = dropped.id();
    javaKeepsIt = GlobalRef(Env(), dropped.get());
  }
  Calls later;
  Proxy next(kListener, later.Recording(std::int32_t{2}));
  // The later proxy gets a higher id. Had it taken over the old one, the late call below would
  // have reached its handler and returned 2 instead of 0.
  EXPECT_GT(next.id(), releasedId);

  // The old Java object reaches nobody: neither its own dropped handler nor the new one.
  EXPECT_EQ(CallStatic<int>(recorder_, "score", ListenerObject(javaKeepsIt), "late"), 0);
  EXPECT_TRUE(calls_.methods.empty());
  EXPECT_TRUE(later.methods.empty());
  EXPECT_EQ(CallStatic<int>(recorder_, "score", ListenerObject(next.get()), "now"), 2);
}

TEST_F(JniProxyTest, MissingInterfaceFailsClearly) {
  // The interface is looked up in the constructor, so a wrong name fails there and not at the
  // first call from Java.
  EXPECT_THROW(Proxy("org.merolin.standin.NoSuchListener", calls_.Recording()), JavaException);
}

}  // namespace
}  // namespace merolin::platform::jni
