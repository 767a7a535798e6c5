// The JNI layer's cost over hand-written JNI: one static call through the
// typed wrapper against CallStaticIntMethod with a cached method id, and one
// call of a Java interface implemented in C++ (through the proxy) against
// the same proxy mechanism written by hand over one raw native, and against
// the floor of a Java method calling a registered native. Prints the ratios
// of the medians over the repetitions (run with --benchmark_repetitions=5 or
// more: the figures of one run swing by a third on a busy machine); passes
// or fails nothing.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "android/test_jvm.h"
#include "platform/android/jni_call.h"
#include "platform/android/jni_env.h"
#include "platform/android/jni_proxy.h"

namespace {

using namespace merolin::platform::jni;

constexpr char kRecorder[] = "org.merolin.standin.Recorder";

jint JNICALL PingNative(JNIEnv*, jclass, jint value) { return value + 1; }

jclass g_integer = nullptr;
jmethodID g_integerValueOf = nullptr;

// Does what any real callback must: takes each argument out of the array and
// reads it (the benchmark's method passes one string), then boxes its answer
// through valueOf, as plain JNI code does.
jobject JNICALL InvokeRaw(JNIEnv* env, jclass, jstring, jobjectArray args) {
  const jsize count = args == nullptr ? 0 : env->GetArrayLength(args);
  jsize read = 0;
  for (jsize i = 0; i < count; ++i) {
    jobject arg = env->GetObjectArrayElement(args, i);
    jchar text[64];
    const jsize length = std::min(env->GetStringLength(static_cast<jstring>(arg)), jsize{64});
    env->GetStringRegion(static_cast<jstring>(arg), 0, length, text);
    read += length;
    env->DeleteLocalRef(arg);
  }
  benchmark::DoNotOptimize(read);
  return env->CallStaticObjectMethod(g_integer, g_integerValueOf, jint{1});
}

// A static int method of the stand-in called with a cached id and the
// exception check every careful raw call makes.
template <class... Extra>
void RawIntCall(benchmark::State& state, const char* name, const char* signature, Extra... extra) {
  JNIEnv* env = Env();
  jclass cls = FindClass(kRecorder).get();
  jmethodID method = env->GetStaticMethodID(cls, name, signature);
  jint value = 0;
  for (auto _ : state) {
    value = env->CallStaticIntMethod(cls, method, extra..., value);
    if (env->ExceptionCheck()) state.SkipWithError("exception");
  }
  benchmark::DoNotOptimize(value);
}

void BM_RawStaticCall(benchmark::State& state) { RawIntCall(state, "ping", "(I)I"); }
BENCHMARK(BM_RawStaticCall);

void BM_WrappedStaticCall(benchmark::State& state) {
  Class& recorder = FindClass(kRecorder);
  int value = 0;
  for (auto _ : state) value = CallStatic<int>(recorder, "ping", value);
  benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_WrappedStaticCall);

void BM_RawNativeCallback(benchmark::State& state) { RawIntCall(state, "pingRaw", "(I)I"); }
BENCHMARK(BM_RawNativeCallback);

void BM_RawProxyRoundTrip(benchmark::State& state) {
  GlobalRef listener = CallStatic<Object<"org.merolin.standin.Recorder$Listener">>(
      FindClass(kRecorder), "rawListener");
  RawIntCall(state, "pingThrough", "(Lorg/merolin/standin/Recorder$Listener;I)I", listener.get());
}
BENCHMARK(BM_RawProxyRoundTrip);

// Called the same way as the raw proxy, so that only the proxies differ.
void BM_ProxyRoundTrip(benchmark::State& state) {
  Proxy listener("org.merolin.standin.Recorder$Listener",
                 [](std::string_view, const std::vector<Value>& args) {
                   benchmark::DoNotOptimize(args.data());
                   return Value{std::int32_t{1}};
                 });
  RawIntCall(state, "pingThrough", "(Lorg/merolin/standin/Recorder$Listener;I)I", listener.get());
}
BENCHMARK(BM_ProxyRoundTrip);

// Keeps each benchmark's time per iteration, the median over the
// repetitions where there are several, to print the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || (run.run_type == Run::RT_Iteration && run.repetitions <= 1)) {
        times[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  merolin::test::StartTestJvm(/*checkJni=*/false);
  JNIEnv* env = Env();
  g_integer = static_cast<jclass>(env->NewGlobalRef(env->FindClass("java/lang/Integer")));
  g_integerValueOf = env->GetStaticMethodID(g_integer, "valueOf", "(I)Ljava/lang/Integer;");
  JNINativeMethod natives[] = {
      {const_cast<char*>("pingNative"), const_cast<char*>("(I)I"),
       reinterpret_cast<void*>(&PingNative)},
      {const_cast<char*>("invokeRaw"),
       const_cast<char*>("(Ljava/lang/String;[Ljava/lang/Object;)Ljava/lang/Object;"),
       reinterpret_cast<void*>(&InvokeRaw)},
  };
  env->RegisterNatives(FindClass(kRecorder).get(), natives, 2);

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ratio = [&](const char* wrapped, const char* raw, const char* note) {
    if (reporter.times.count(wrapped) == 0 || reporter.times.count(raw) == 0) return;
    std::printf("%s / %s: %.2fx (%s)\n", wrapped, raw,
                reporter.times[wrapped] / reporter.times[raw], note);
  };
  ratio("BM_WrappedStaticCall", "BM_RawStaticCall", "target <= 1.5x");
  ratio("BM_ProxyRoundTrip", "BM_RawProxyRoundTrip", "target <= 1.5x");
  // What java.lang.reflect.Proxy itself costs, by hand or not: no target.
  ratio("BM_ProxyRoundTrip", "BM_RawNativeCallback", "the floor without a proxy");
  benchmark::Shutdown();
  return 0;
}
