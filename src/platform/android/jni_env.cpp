/*
 * Holds the process-wide link to the Java VM: thread attachment, class lookup and cached member
 * ids. Init must run once before anything else here; it stores a class loader and then publishes
 * the VM pointer that Env checks. FindClass loads classes through that loader and keeps them for
 * good, and each Class remembers the method and field ids it has resolved. Java exceptions are
 * turned into C++ ones before a result is cached, so a failed lookup is tried again next time.
 */
#include "platform/android/jni_env.h"

#include <map>
#include <stdexcept>

#include "platform/android/jni_error.h"
#include "platform/android/jni_proxy.h"
#include "platform/android/jni_string.h"

namespace merolin::platform::jni {
namespace {

// Set last among Init's own globals, so a thread that sees it non-null also sees the loader and
// g_loadClass.
std::atomic<JavaVM*> g_vm{nullptr};
jobject g_loader = nullptr;  // a global reference kept for the life of the process
jmethodID g_loadClass = nullptr;

// Detaches, when the thread ends, a thread that Env() attached; a Java thread
// or one attached by someone else never gets here.
struct AttachedThread {
  JavaVM* vm = nullptr;
  ~AttachedThread() {
    if (vm != nullptr) vm->DetachCurrentThread();
  }
};
// Its destructor runs at thread exit; vm stays null on threads that Env() did not attach.
thread_local AttachedThread t_attached;

// A new global reference to the class loader Init caches.
jobject LoaderOf(JNIEnv* env, jclass anchor) {
  // With an anchor, the loader is the one that loaded that class; without one, it is the current
  // thread's context loader.
  if (anchor != nullptr) {
    // The anchor is itself a java.lang.Class object, so its object class is java.lang.Class, which
    // declares getClassLoader.
    LocalRef classClass(env, env->GetObjectClass(anchor));
    jmethodID get =
        env->GetMethodID(classClass.get_class(), "getClassLoader", "()Ljava/lang/ClassLoader;");
    LocalRef loader(env, env->CallObjectMethod(anchor, get));
    ThrowIfPending(env);
    // Java reports the bootstrap loader as null, in which case Init throws.
    return loader ? env->NewGlobalRef(loader.get()) : nullptr;
  }
  LocalRef threadClass(env, env->FindClass("java/lang/Thread"));
  ThrowIfPending(env);
  jmethodID current =
      env->GetStaticMethodID(threadClass.get_class(), "currentThread", "()Ljava/lang/Thread;");
  LocalRef thread(env, env->CallStaticObjectMethod(threadClass.get_class(), current));
  ThrowIfPending(env);
  jmethodID get = env->GetMethodID(threadClass.get_class(), "getContextClassLoader",
                                   "()Ljava/lang/ClassLoader;");
  LocalRef loader(env, env->CallObjectMethod(thread.get(), get));
  ThrowIfPending(env);
  return loader ? env->NewGlobalRef(loader.get()) : nullptr;
}

// The unique_ptr keeps each Class at a fixed address, so references handed out by FindClass
// survive later insertions. std::less<> allows lookup by string_view without building a string.
struct ClassTable {
  std::mutex lock;
  std::map<std::string, std::unique_ptr<Class>, std::less<>> classes;
};

ClassTable& Classes() {
  static auto* table = new ClassTable;  // global refs outlive every static
  return *table;
}

}  // namespace

void Init(JavaVM* vm, jclass anchor) {
  if (g_vm.load() != nullptr) throw std::logic_error("jni::Init called twice");
  JNIEnv* env = nullptr;
  // GetEnv succeeds only on a thread already attached; Init does not attach one itself.
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) {
    throw std::logic_error("jni::Init needs a thread attached to the VM");
  }
  g_loader = LoaderOf(env, anchor);
  if (g_loader == nullptr) throw std::logic_error("jni::Init found no class loader");
  LocalRef loaderClass(env, env->FindClass("java/lang/ClassLoader"));
  ThrowIfPending(env);
  g_loadClass = env->GetMethodID(loaderClass.get_class(), "loadClass",
                                 "(Ljava/lang/String;)Ljava/lang/Class;");
  g_vm.store(vm);
  RegisterProxyNatives(env);
}

bool IsInitialized() { return g_vm.load() != nullptr; }

JavaVM* StartJavaVm(CreateJavaVm create, const std::vector<std::string>& options) {
  std::vector<JavaVMOption> vmOptions;
  for (const auto& option : options) {
    // JNI takes a non-const pointer and the text isn't copied here, so `options` must stay
    // unchanged until `create` returns.
    vmOptions.push_back({const_cast<char*>(option.c_str()), nullptr});
  }
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_8;
  args.nOptions = static_cast<jint>(vmOptions.size());
  args.options = vmOptions.data();
  // An option the VM doesn't know makes the start fail instead of being skipped.
  args.ignoreUnrecognized = JNI_FALSE;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  if (create(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
    throw std::runtime_error("the Java VM did not start");
  }
  // The thread that creates a VM is attached to it, as Init requires. With no anchor given, the
  // context class loader is used.
  Init(vm);
  return vm;
}

JNIEnv* Env() {
  JavaVM* vm = g_vm.load(std::memory_order_acquire);
  if (vm == nullptr) throw std::logic_error("jni::Env before jni::Init");
  JNIEnv* env = nullptr;
  const jint status = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
  // The usual way out: Java threads and threads attached earlier return here and are not marked
  // for detaching.
  if (status == JNI_OK) return env;
  // Only a detached thread is worth attaching; any other status, such as an unsupported version,
  // throws.
  if (status != JNI_EDETACHED || AttachWith(&JavaVM::AttachCurrentThread, *vm, &env) != JNI_OK) {
    throw std::runtime_error("could not attach the thread to the Java VM");
  }
  // Set only after a successful attach, so the thread's end detaches exactly what was attached
  // here.
  t_attached.vm = vm;
  return env;
}

// One resolved id in a singly linked list. Nodes don't change once published and are freed only
// with the Class, so readers can walk the list without a lock. The signature is part of the key,
// which keeps overloads apart.
struct Class::Member {
  Kind kind;
  std::string name;
  std::string signature;
  void* id;
  Member* next;
};

Class::~Class() {
  for (Member* member = members_.load(); member != nullptr;) {
    // exchange moves on to the next node and returns the old one, so `next` is read before its
    // node is deleted.
    delete std::exchange(member, member->next);
  }
}

void* Class::Find(Kind kind, std::string_view name, const char* signature) {
  const auto matches = [&](const Member* member) {
    return member->kind == kind && member->signature == signature && member->name == name;
  };
  // Acquire pairs with the release store below: a node reached here is fully built.
  for (Member* member = members_.load(std::memory_order_acquire); member != nullptr;
       member = member->next) {
    if (matches(member)) return member->id;
  }
  std::lock_guard hold(adding_);
  // Another thread may have added the member between the first walk and taking the lock; without
  // this second walk it would be stored twice.
  for (Member* member = members_.load(); member != nullptr; member = member->next) {
    if (matches(member)) return member->id;
  }
  JNIEnv* env = Env();
  // JNI needs a zero-terminated name, which a string_view doesn't promise.
  const std::string nameText(name);
  void* id = nullptr;
  switch (kind) {
    case Kind::kStaticMethod:
      id = env->GetStaticMethodID(get(), nameText.c_str(), signature);
      break;
    case Kind::kMethod:
      id = env->GetMethodID(get(), nameText.c_str(), signature);
      break;
    case Kind::kStaticField:
      id = env->GetStaticFieldID(get(), nameText.c_str(), signature);
      break;
    case Kind::kField:
      id = env->GetFieldID(get(), nameText.c_str(), signature);
      break;
  }
  // A missing member leaves a Java exception pending. Throwing here keeps a null id out of the
  // list.
  ThrowIfPending(env);
  // New nodes go in at the head, with the old head as `next`; the lock ensures that no other
  // insertion comes between the load and the store.
  members_.store(new Member{kind, nameText, signature, id, members_.load()},
                 std::memory_order_release);
  return id;
}

jmethodID Class::StaticMethod(std::string_view name, const char* signature) {
  return static_cast<jmethodID>(Find(Kind::kStaticMethod, name, signature));
}

jmethodID Class::Method(std::string_view name, const char* signature) {
  return static_cast<jmethodID>(Find(Kind::kMethod, name, signature));
}

jfieldID Class::StaticField(std::string_view name, const char* signature) {
  return static_cast<jfieldID>(Find(Kind::kStaticField, name, signature));
}

jfieldID Class::Field(std::string_view name, const char* signature) {
  return static_cast<jfieldID>(Find(Kind::kField, name, signature));
}

// Goes through the stored loader because JNI's own FindClass, on a natively attached thread,
// doesn't see the app's classes. loadClass takes dotted names such as "android.app.Activity",
// where JNI's FindClass wants slashes.
Class& FindClass(std::string_view dottedName) {
  ClassTable& table = Classes();
  std::lock_guard hold(table.lock);
  if (auto found = table.classes.find(dottedName); found != table.classes.end()) {
    return *found->second;
  }
  JNIEnv* env = Env();
  LocalRef name(env, NewJavaString(env, dottedName));
  LocalRef cls(env, env->CallObjectMethod(g_loader, g_loadClass, name.get()));
  // Checked before the entry is made, so a class that failed to load isn't remembered.
  ThrowIfPending(env);
  // The table keeps a global reference, since the local one is freed on return and is valid only
  // on this thread.
  auto entry = std::make_unique<Class>(std::string(dottedName), GlobalRef(env, cls.get()));
  return *table.classes.emplace(std::string(dottedName), std::move(entry)).first->second;
}

}  // namespace merolin::platform::jni
