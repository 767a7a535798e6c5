#include "platform/android/jni_proxy.h"

#include <gtest/gtest.h>

#include <mutex>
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
  std::mutex lock;
  std::vector<std::string> methods;
  std::vector<std::vector<Value>> arguments;
  std::vector<std::thread::id> threads;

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

  Proxy ready(kListener, calls_.Recording(true));
  EXPECT_TRUE(CallStatic<bool>(recorder_, "ready", ListenerObject(ready.get())));
  EXPECT_TRUE(calls_.arguments.back().empty());

  // No answer for a primitive return type reads as its zero.
  Proxy silent(kListener, calls_.Recording());
  EXPECT_FALSE(CallStatic<bool>(recorder_, "ready", ListenerObject(silent.get())));
  EXPECT_EQ(CallStatic<int>(recorder_, "score", ListenerObject(silent.get()), ""), 0);
}

TEST_F(JniProxyTest, HandlerErrorReachesTheJavaCallerNotTheVm) {
  Proxy failing(kListener, [](std::string_view, const std::vector<Value>&) -> Value {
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
  EXPECT_GT(next.id(), releasedId);

  // The old Java object reaches nobody: neither its own dropped handler nor the new one.
  EXPECT_EQ(CallStatic<int>(recorder_, "score", ListenerObject(javaKeepsIt), "late"), 0);
  EXPECT_TRUE(calls_.methods.empty());
  EXPECT_TRUE(later.methods.empty());
  EXPECT_EQ(CallStatic<int>(recorder_, "score", ListenerObject(next.get()), "now"), 2);
}

TEST_F(JniProxyTest, MissingInterfaceFailsClearly) {
  EXPECT_THROW(Proxy("org.merolin.standin.NoSuchListener", calls_.Recording()), JavaException);
}

}  // namespace
}  // namespace merolin::platform::jni
