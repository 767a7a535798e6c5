#include "platform/android/jni_proxy.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/android/jni_call.h"
#include "platform/android/jni_env.h"
#include "platform/android/jni_error.h"
#include "platform/android/jni_string.h"

namespace merolin::platform::jni {
namespace {

constexpr const char* kHandlerClass = "org.merolin.shell.NativeInvocationHandler";

// The live handlers by id. A call copies the handler out and runs it without
// the lock, so a handler may drop its own proxy or make another.
struct HandlerTable {
  std::mutex lock;
  std::unordered_map<std::int64_t, std::shared_ptr<const ProxyHandler>> handlers;
  std::atomic<std::int64_t> lastId{0};
};

HandlerTable& Handlers() {
  static auto* table = new HandlerTable;  // proxies may call in while statics go
  return *table;
}

// The boxes of the values that cross, looked up when the natives are
// registered (on a thread Java knows) and kept for the process.
struct Box {
  jclass cls = nullptr;
  jmethodID valueOf = nullptr;  // static valueOf(primitive)
  jmethodID unbox = nullptr;    // xValue()
};
struct Boxes {
  jclass string = nullptr;
  Box boolean, integer, shortBox, byteBox, longBox, doubleBox, floatBox;
};
Boxes g_boxes;

Box BoxOf(JNIEnv* env, const char* name, const char* primitive, const char* unboxName) {
  LocalRef cls(env, env->FindClass(name));
  ThrowIfPending(env);
  Box box;
  box.cls = static_cast<jclass>(env->NewGlobalRef(cls.get()));
  const std::string object = std::string("L") + name + ";";
  box.valueOf = env->GetStaticMethodID(box.cls, "valueOf",
                                       (std::string("(") + primitive + ")" + object).c_str());
  ThrowIfPending(env);
  box.unbox = env->GetMethodID(box.cls, unboxName, (std::string("()") + primitive).c_str());
  ThrowIfPending(env);
  return box;
}

Value FromJava(JNIEnv* env, jobject value) {
  const Boxes& b = g_boxes;
  const auto is = [&](const Box& box) { return env->IsInstanceOf(value, box.cls); };
  const auto checked = [&](Value unboxed) {
    ThrowIfPending(env);
    return unboxed;
  };
  if (value == nullptr) return std::monostate{};
  if (env->IsInstanceOf(value, b.string)) return ToStdString(env, static_cast<jstring>(value));
  if (is(b.boolean)) return checked(env->CallBooleanMethod(value, b.boolean.unbox) == JNI_TRUE);
  if (is(b.integer)) return checked(std::int32_t{env->CallIntMethod(value, b.integer.unbox)});
  if (is(b.shortBox)) return checked(std::int32_t{env->CallShortMethod(value, b.shortBox.unbox)});
  if (is(b.byteBox)) return checked(std::int32_t{env->CallByteMethod(value, b.byteBox.unbox)});
  if (is(b.longBox)) return checked(std::int64_t{env->CallLongMethod(value, b.longBox.unbox)});
  if (is(b.doubleBox)) return checked(env->CallDoubleMethod(value, b.doubleBox.unbox));
  if (is(b.floatBox)) return checked(double{env->CallFloatMethod(value, b.floatBox.unbox)});
  return std::monostate{};
}

// A new local reference to the boxed value; null for monostate.
jobject ToJava(JNIEnv* env, const Value& value) {
  const Boxes& b = g_boxes;
  struct Boxer {
    JNIEnv* env;
    const Boxes& b;
    jobject operator()(std::monostate) const { return nullptr; }
    jobject operator()(bool v) const {
      return env->CallStaticObjectMethod(b.boolean.cls, b.boolean.valueOf, jboolean{v});
    }
    jobject operator()(std::int32_t v) const {
      return env->CallStaticObjectMethod(b.integer.cls, b.integer.valueOf, jint{v});
    }
    jobject operator()(std::int64_t v) const {
      return env->CallStaticObjectMethod(b.longBox.cls, b.longBox.valueOf, jlong{v});
    }
    jobject operator()(double v) const {
      return env->CallStaticObjectMethod(b.doubleBox.cls, b.doubleBox.valueOf, jdouble{v});
    }
    jobject operator()(const std::string& v) const { return NewJavaString(env, v); }
  };
  return std::visit(Boxer{env, b}, value);
}

jobject JNICALL InvokeNative(JNIEnv* env, jclass, jlong id, jstring method, jobjectArray args) {
  try {
    std::shared_ptr<const ProxyHandler> handler;
    {
      HandlerTable& table = Handlers();
      std::lock_guard hold(table.lock);
      if (auto found = table.handlers.find(id); found != table.handlers.end()) {
        handler = found->second;
      }
    }
    if (handler == nullptr) return nullptr;  // the proxy was dropped in C++
    const jsize count = env->GetArrayLength(args);
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(count));
    for (jsize i = 0; i < count; ++i) {
      LocalRef arg(env, env->GetObjectArrayElement(args, i));
      values.push_back(FromJava(env, arg.get()));
    }
    return ToJava(env, (*handler)(ToStdString(env, method), values));
  } catch (const std::exception& error) {
    ThrowToJava(env, error);
  } catch (...) {
    ThrowToJava(env, std::runtime_error("unknown C++ exception in a proxy handler"));
  }
  return nullptr;
}

}  // namespace

void RegisterProxyNatives(JNIEnv* env) {
  LocalRef stringClass(env, env->FindClass("java/lang/String"));
  ThrowIfPending(env);
  g_boxes.string = static_cast<jclass>(env->NewGlobalRef(stringClass.get()));
  g_boxes.boolean = BoxOf(env, "java/lang/Boolean", "Z", "booleanValue");
  g_boxes.integer = BoxOf(env, "java/lang/Integer", "I", "intValue");
  g_boxes.shortBox = BoxOf(env, "java/lang/Short", "S", "shortValue");
  g_boxes.byteBox = BoxOf(env, "java/lang/Byte", "B", "byteValue");
  g_boxes.longBox = BoxOf(env, "java/lang/Long", "J", "longValue");
  g_boxes.doubleBox = BoxOf(env, "java/lang/Double", "D", "doubleValue");
  g_boxes.floatBox = BoxOf(env, "java/lang/Float", "F", "floatValue");

  JNINativeMethod natives[] = {
      {const_cast<char*>("invokeNative"),
       const_cast<char*>("(JLjava/lang/String;[Ljava/lang/Object;)Ljava/lang/Object;"),
       reinterpret_cast<void*>(&InvokeNative)},
  };
  env->RegisterNatives(FindClass(kHandlerClass).get(), natives, 1);
  ThrowIfPending(env);
}

Proxy::Proxy(std::string_view interfaceName, ProxyHandler handler) {
  HandlerTable& table = Handlers();
  const std::int64_t id = table.lastId.fetch_add(1) + 1;
  {
    std::lock_guard hold(table.lock);
    table.handlers.emplace(id, std::make_shared<const ProxyHandler>(std::move(handler)));
  }
  id_ = id;
  try {
    object_ = CallStatic<Object<"java.lang.Object">>(
        FindClass(kHandlerClass), "newProxy",
        Object<"java.lang.Class">(FindClass(interfaceName).get()), id);
  } catch (...) {
    Release();
    throw;
  }
}

Proxy::Proxy(Proxy&& other) noexcept
    : id_(std::exchange(other.id_, 0)), object_(std::move(other.object_)) {}

Proxy& Proxy::operator=(Proxy&& other) noexcept {
  if (this != &other) {
    Release();
    id_ = std::exchange(other.id_, 0);
    object_ = std::move(other.object_);
  }
  return *this;
}

Proxy::~Proxy() { Release(); }

void Proxy::Release() {
  if (id_ == 0) return;
  HandlerTable& table = Handlers();
  std::lock_guard hold(table.lock);
  table.handlers.erase(std::exchange(id_, 0));
}

}  // namespace merolin::platform::jni
