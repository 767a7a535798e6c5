#include "player/jvm_host.h"

#include <dlfcn.h>
#include <jni.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/android/jni_env.h"

namespace merolin::player {
namespace {

namespace fs = std::filesystem;

// $JAVA_HOME's VM when set, else that of the JDK the player was built with.
fs::path JvmLibrary() {
  if (const char* home = std::getenv("JAVA_HOME"); home && *home) {
    return fs::path(home) / "lib" / "server" / "libjvm.so";
  }
  return MEROLIN_JVM_LIBRARY;
}

}  // namespace

void StartJvm(const fs::path& classPath) {
  if (!fs::is_directory(classPath)) {
    throw std::runtime_error("no class directory " + classPath.string());
  }
  auto library = JvmLibrary();
  void* jvm = ::dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (jvm == nullptr)
    throw std::runtime_error("cannot load the Java VM: " + std::string(dlerror()));
  auto create = reinterpret_cast<platform::jni::CreateJavaVm>(::dlsym(jvm, "JNI_CreateJavaVM"));
  if (create == nullptr) throw std::runtime_error(library.string() + " is not a Java VM");

  std::error_code error;
  auto shellClasses = fs::read_symlink("/proc/self/exe", error).parent_path() / "java";
  // -Xrs leaves SIGINT, SIGTERM and SIGHUP to the player, which quits in
  // order on them; the VM would otherwise run its shutdown and exit.
  platform::jni::StartJavaVm(
      create, {"-Xrs", "-XX:-UsePerfData",
               "-Djava.class.path=" + shellClasses.string() + ":" + classPath.string()});
}

}  // namespace merolin::player
