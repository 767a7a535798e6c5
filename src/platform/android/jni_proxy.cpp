#include "platform/android/jni_proxy.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/android/jni_call.h"
#include "platform/android/jni_env.h"
#include "platform/android/jni_error.h"
#include "platform/android/jni_string.h"

namespace merolin::platform::jni {
namespace {

constexpr const char* kHandlerClass = "org.merolin.shell.NativeInvocationHandler";

// One method of an interface, in the numbering of NativeInvocationHandler.
// Its arguments are read by the declared types of its parameters, one letter
// each: the JNI letter of a primitive, 's' for String, 'L' for any other.
struct MethodInfo {
  std::string name;
  std::string kinds;
};

// An interface's methods, read from Java once and kept for the process.
struct Interface {
  std::vector<MethodInfo> methods;
};

// A proxy's handler and the methods its calls are numbered by.
struct Handler {
  ProxyHandler call;
  const Interface* iface;
};

// The live handlers by id. Calls take the lock shared, so that Java threads
// calling proxies at once never wait for each other; a call copies its
// handler out and runs it without the lock, so a handler may drop its own
// proxy or make another.
struct HandlerTable {
  std::shared_mutex lock;
  std::unordered_map<std::int64_t, std::shared_ptr<const Handler>> handlers;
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
  // The boxes valueOf hands out for the most common answers (false and
  // true, small ints: the same objects Java's own boxing shares), given out
  // again without a call into Java.
  jobject booleans[2] = {};
  static constexpr std::int32_t kSmallest = -128, kLargest = 127;
  jobject smallInts[kLargest - kSmallest + 1] = {};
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
  // The private field behind xValue() would be quicker to read, but Android
  // may refuse JNI access to a core class's private members.
  box.unbox = env->GetMethodID(box.cls, unboxName, (std::string("()") + primitive).c_str());
  ThrowIfPending(env);
  return box;
}

Value FromJava(JNIEnv* env, jobject value);

// An argument of a parameter of that kind: a box of a primitive is never
// null. A char crosses as nothing, as any object the Value cannot hold; an
// object of any other type is read by what it turns out to be (an Object
// parameter may carry a string or a box).
Value FromJava(JNIEnv* env, char kind, jobject value) {
  const Boxes& b = g_boxes;
  const auto checked = [&](Value unboxed) {
    ThrowIfPending(env);
    return unboxed;
  };
  switch (kind) {
    case 'Z':
      return checked(env->CallBooleanMethod(value, b.boolean.unbox) == JNI_TRUE);
    case 'C':
      return std::monostate{};
    case 'B':
      return checked(std::int32_t{env->CallByteMethod(value, b.byteBox.unbox)});
    case 'S':
      return checked(std::int32_t{env->CallShortMethod(value, b.shortBox.unbox)});
    case 'I':
      return checked(std::int32_t{env->CallIntMethod(value, b.integer.unbox)});
    case 'J':
      return checked(std::int64_t{env->CallLongMethod(value, b.longBox.unbox)});
    case 'F':
      return checked(double{env->CallFloatMethod(value, b.floatBox.unbox)});
    case 'D':
      return checked(env->CallDoubleMethod(value, b.doubleBox.unbox));
    case 's':
      if (value == nullptr) return std::monostate{};
      return ToStdString(env, static_cast<jstring>(value));
    default:
      return FromJava(env, value);
  }
}

// An argument whose parameter type says nothing of what it holds.
Value FromJava(JNIEnv* env, jobject value) {
  const Boxes& b = g_boxes;
  const auto is = [&](const Box& box) { return env->IsInstanceOf(value, box.cls); };
  if (value == nullptr) return std::monostate{};
  if (env->IsInstanceOf(value, b.string)) return ToStdString(env, static_cast<jstring>(value));
  if (is(b.boolean)) return FromJava(env, 'Z', value);
  if (is(b.integer)) return FromJava(env, 'I', value);
  if (is(b.shortBox)) return FromJava(env, 'S', value);
  if (is(b.byteBox)) return FromJava(env, 'B', value);
  if (is(b.longBox)) return FromJava(env, 'J', value);
  if (is(b.doubleBox)) return FromJava(env, 'D', value);
  if (is(b.floatBox)) return FromJava(env, 'F', value);
  return std::monostate{};
}

// A new local reference to the boxed value; null for monostate.
jobject ToJava(JNIEnv* env, const Value& value) {
  const Boxes& b = g_boxes;
  struct Boxer {
    JNIEnv* env;
    const Boxes& b;
    jobject operator()(std::monostate) const { return nullptr; }
    jobject operator()(bool v) const { return env->NewLocalRef(b.booleans[v]); }
    jobject operator()(std::int32_t v) const {
      if (v >= Boxes::kSmallest && v <= Boxes::kLargest) {
        return env->NewLocalRef(b.smallInts[v - Boxes::kSmallest]);
      }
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

// The methods of the interface of that name, asked of Java on first use.
const Interface& InterfaceOf(Class& iface) {
  static std::mutex lock;
  static auto* known = new std::unordered_map<std::string, std::unique_ptr<const Interface>>;
  std::lock_guard hold(lock);
  std::unique_ptr<const Interface>& found = (*known)[iface.name()];
  if (found != nullptr) return *found;
  JNIEnv* env = Env();
  Class& handlerClass = FindClass(kHandlerClass);
  const jmethodID describe =
      handlerClass.StaticMethod("describe", "(Ljava/lang/Class;)[Ljava/lang/String;");
  LocalRef description(env, env->CallStaticObjectMethod(handlerClass.get(), describe, iface.get()));
  ThrowIfPending(env);
  const auto text = [&](jsize at) {
    LocalRef element(env,
                     env->GetObjectArrayElement(static_cast<jobjectArray>(description.get()), at));
    return ToStdString(env, element.get_string());
  };
  auto methods = std::make_unique<Interface>();
  const jsize count = env->GetArrayLength(static_cast<jobjectArray>(description.get()));
  for (jsize i = 0; i + 1 < count; i += 2) {
    MethodInfo& method = methods->methods.emplace_back();
    method.name = text(i);
    method.kinds = text(i + 1);
  }
  found = std::move(methods);
  return *found;
}

std::shared_ptr<const Handler> HandlerOf(std::int64_t id) {
  HandlerTable& table = Handlers();
  std::shared_lock hold(table.lock);
  const auto found = table.handlers.find(id);
  return found != table.handlers.end() ? found->second : nullptr;
}

jobject JNICALL InvokeNative(JNIEnv* env, jclass, jlong id, jint number, jobjectArray args) {
  try {
    const std::shared_ptr<const Handler> handler = HandlerOf(id);
    if (handler == nullptr) return nullptr;  // the proxy was dropped in C++
    const MethodInfo& method = handler->iface->methods.at(static_cast<std::size_t>(number));
    std::vector<Value> values;
    values.reserve(method.kinds.size());
    for (std::size_t i = 0; i < method.kinds.size(); ++i) {
      LocalRef arg(env, env->GetObjectArrayElement(args, static_cast<jsize>(i)));
      values.push_back(FromJava(env, method.kinds[i], arg.get()));
    }
    return ToJava(env, handler->call(method.name, values));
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
  const auto shared = [&](const Box& box, auto... value) {
    LocalRef boxed(env, env->CallStaticObjectMethod(box.cls, box.valueOf, value...));
    ThrowIfPending(env);
    return env->NewGlobalRef(boxed.get());
  };
  for (jboolean v : {JNI_FALSE, JNI_TRUE}) g_boxes.booleans[v] = shared(g_boxes.boolean, v);
  for (jint v = Boxes::kSmallest; v <= Boxes::kLargest; ++v) {
    g_boxes.smallInts[v - Boxes::kSmallest] = shared(g_boxes.integer, v);
  }

  JNINativeMethod natives[] = {
      {const_cast<char*>("invokeNative"),
       const_cast<char*>("(JI[Ljava/lang/Object;)Ljava/lang/Object;"),
       reinterpret_cast<void*>(&InvokeNative)},
  };
  env->RegisterNatives(FindClass(kHandlerClass).get(), natives, 1);
  ThrowIfPending(env);
}

Proxy::Proxy(std::string_view interfaceName, ProxyHandler handler) {
  Class& iface = FindClass(interfaceName);
  const Interface& methods = InterfaceOf(iface);
  HandlerTable& table = Handlers();
  const std::int64_t id = table.lastId.fetch_add(1) + 1;
  {
    std::lock_guard hold(table.lock);
    table.handlers.emplace(id,
                           std::make_shared<const Handler>(Handler{std::move(handler), &methods}));
  }
  id_ = id;
  try {
    object_ = CallStatic<Object<"java.lang.Object">>(FindClass(kHandlerClass), "newProxy",
                                                     Object<"java.lang.Class">(iface.get()), id);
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
