/*
 * Checks the JNI call layer against a running Java VM and a recorder class: how C++ types become
 * method signatures, how values cross in both directions, and how Java exceptions and native
 * threads are handled. The call tests look the class up with FindClass, go through CallStatic,
 * GetStatic, Call or New, and compare the results, in places also with what Java noted in
 * lastCall. The signature tests make no Java calls.
 */
#include "platform/android/jni_call.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/android/jni_env.h"

namespace merolin::platform::jni {
namespace {

constexpr char kRecorder[] = "org.merolin.standin.Recorder";
using RecorderObject = Object<"org.merolin.standin.Recorder">;

TEST(JniSignatureTest, DerivedFromTheCppTypes) {
  struct Case {
    std::string_view derived;
    std::string_view expected;
  };
  // Signatures follow JVM notation: (String, int) returning bool gives (Ljava/lang/String;I)Z. The
  // three C++ string types all map to java.lang.String, while a bare jobject or GlobalRef carries
  // no class name and falls back to java.lang.Object.
  const Case cases[] = {
      {kMethodSignature<void>.view(), "()V"},
      {kMethodSignature<bool, std::string, int>.view(), "(Ljava/lang/String;I)Z"},
      {kMethodSignature<std::int64_t, std::int64_t, std::int32_t, std::int16_t, std::int8_t>.view(),
       "(JISB)J"},
      {kMethodSignature<double, double, float, char16_t>.view(), "(DFC)D"},
      {kMethodSignature<std::string, const char*, std::string_view>.view(),
       "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;"},
      {kMethodSignature<void, Object<"android.content.Context">, std::vector<std::string>>.view(),
       "(Landroid/content/Context;[Ljava/lang/String;)V"},
      {kMethodSignature<RecorderObject, jobject, GlobalRef>.view(),
       "(Ljava/lang/Object;Ljava/lang/Object;)Lorg/merolin/standin/Recorder;"},
      {kMethodSignature<void, Object<"com.vantel.x.Outer$Callback">>.view(),
       "(Lcom/vantel/x/Outer$Callback;)V"},
      {kFieldSignature<std::string>.view(), "Ljava/lang/String;"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.derived, c.expected);
}

// The NDK declares AttachCurrentThread(JNIEnv**, void*).
struct NdkShapedVm {
  JNIEnv** seen = nullptr;
  jint AttachCurrentThread(JNIEnv** env, void*) {
    seen = env;
    return JNI_OK;
  }
};

TEST(JniSignatureTest, AttachTakesEitherJniHeadersPointer) {
  NdkShapedVm vm;
  JNIEnv* env = nullptr;
  // The JDK's jni.h declares the first parameter as void**, the NDK as JNIEnv**. AttachWith is
  // given the member function pointer, so it can suit either; here it must pass the address of
  // `env` on unchanged.
  EXPECT_EQ(AttachWith(&NdkShapedVm::AttachCurrentThread, vm, &env), JNI_OK);
  EXPECT_EQ(vm.seen, &env);
}

TEST(JniCallTest, StaticCallsReachJavaWithTheirArguments) {
  Class& recorder = FindClass(kRecorder);
  EXPECT_TRUE(CallStatic<bool>(recorder, "check", std::string("中文😀"), 5));
  EXPECT_EQ(GetStatic<std::string>(recorder, "lastCall"), "check(中文😀,5)");
  EXPECT_FALSE(CallStatic<bool>(recorder, "check", "plain", -1));
  EXPECT_EQ(GetStatic<std::string>(recorder, "lastCall"), "check(plain,-1)");

  // 2^40 + 2 + 3 - 4 = 2^40 + 1. The large first operand would be lost if the value were cut to 32
  // bits, and each argument has a different width.
  EXPECT_EQ(CallStatic<std::int64_t>(recorder, "sum", std::int64_t{1} << 40, 2, std::int16_t{3},
                                     std::int8_t{-4}),
            (std::int64_t{1} << 40) + 1);
  EXPECT_DOUBLE_EQ(CallStatic<double>(recorder, "scale", 1.5, 2.0f), 3.0);
  EXPECT_EQ(
      CallStatic<std::string>(recorder, "join", std::vector<std::string>{"a", "中", "😀"}, u'·'),
      "a·中·😀");
}

TEST(JniCallTest, TextCrossesAsUtf16Exactly) {
  Class& recorder = FindClass(kRecorder);
  // Modified UTF-8 would turn the emoji into two surrogates and NUL into two bytes.
  for (const std::string& text : {std::string("中文😀"), std::string("a\0b", 3), std::string()}) {
    EXPECT_EQ(CallStatic<std::string>(recorder, "echo", text), text);
  }
  EXPECT_EQ(CallStatic<int>(recorder, "length", "😀"), 2);  // one surrogate pair
  // 0xFF can't occur in UTF-8, so it arrives as U+FFFD and the rest of the text is kept.
  EXPECT_EQ(CallStatic<std::string>(recorder, "echo", "bad \xFF end"), "bad \uFFFD end");
}

// Every local reference a call makes is freed: -Xcheck:jni reports a thread
// holding more local references than its frame planned for, which ctest
// fails on.
TEST(JniCallTest, RepeatedCallsLeaveNoLocalReferences) {
  Class& recorder = FindClass(kRecorder);
  // Three calls a round for 64 rounds, so even one leaked reference each time would go well past
  // what a native frame plans for by default.
  for (int i = 0; i < 64; ++i) {
    CallStatic<std::string>(recorder, "join", std::vector<std::string>{"a", "b"}, u',');
    GetStatic<std::string>(recorder, "CHANNEL_ID");
    GetStatic<RecorderObject>(recorder, "instance");
  }
}

TEST(JniCallTest, StaticFieldsAndInstanceCalls) {
  Class& recorder = FindClass(kRecorder);
  EXPECT_EQ(GetStatic<int>(recorder, "counter"), 41);
  EXPECT_EQ(GetStatic<std::int64_t>(recorder, "big"), std::int64_t{1} << 40);
  EXPECT_TRUE(GetStatic<bool>(recorder, "enabled"));
  EXPECT_EQ(GetStatic<std::string>(recorder, "CHANNEL_ID"), "渠道-😀");
  // A null Java field comes back as an object that tests false, not as an exception.
  EXPECT_FALSE(GetStatic<RecorderObject>(recorder, "nobody"));

  GlobalRef main = GetStatic<RecorderObject>(recorder, "instance");
  ASSERT_TRUE(main);
  EXPECT_EQ(Call<std::string>(recorder, main.get(), "greet", "世界"), "main:世界");

  GlobalRef made = New(recorder, "新");
  EXPECT_EQ(Call<std::string>(recorder, made.get(), "greet", "x"), "新:x");
  EXPECT_EQ(GetStatic<std::string>(recorder, "lastCall"), "新.greet(x)");
  EXPECT_EQ(CallStatic<std::string>(recorder, "nameOf", made), kRecorder);
}

TEST(JniCallTest, JavaExceptionsBecomeCppExceptions) {
  Class& recorder = FindClass(kRecorder);
  try {
    CallStatic<void>(recorder, "fail", "kaputt ü");
    FAIL() << "no exception";
  } catch (const JavaException& error) {
    EXPECT_EQ(error.class_name(), "java.lang.IllegalStateException");
    EXPECT_EQ(error.message(), "kaputt ü");
    EXPECT_STREQ(error.what(), "java.lang.IllegalStateException: kaputt ü");
  }
  // Cleared: the thread calls on.
  EXPECT_EQ(CallStatic<int>(recorder, "add", 2, 3), 5);

  try {
    // "2" is passed as a String, so the lookup is for add(String, int), which doesn't exist. The
    // failure comes from the lookup, before a Java method runs.
    CallStatic<int>(recorder, "add", "2", 3);
    FAIL() << "no exception";
  } catch (const JavaException& error) {
    EXPECT_EQ(error.class_name(), "java.lang.NoSuchMethodError");
    EXPECT_NE(error.message().find("add"), std::string::npos);
  }
  // The field exists but is an int, and the type is part of the lookup, so asking for a String
  // fails too.
  EXPECT_THROW(GetStatic<std::string>(recorder, "counter"), JavaException);
}

TEST(JniCallTest, MissingClassFailsClearly) {
  try {
    FindClass("org.merolin.standin.Missing");
    FAIL() << "no exception";
  } catch (const JavaException& error) {
    EXPECT_EQ(error.class_name(), "java.lang.ClassNotFoundException");
    EXPECT_EQ(error.message(), "org.merolin.standin.Missing");
  }
  EXPECT_EQ(&FindClass(kRecorder), &FindClass(kRecorder));  // cached
}

TEST(JniCallTest, NativeThreadIsAttachedOnceAndDetachedAtItsEnd) {
  Class& recorder = FindClass(kRecorder);
  std::vector<int> callers;
  std::thread native([&] {
    callers.push_back(CallStatic<int>(recorder, "touch"));
    callers.push_back(CallStatic<int>(recorder, "touch"));
  });
  native.join();
  ASSERT_EQ(callers.size(), 2u);
  EXPECT_EQ(callers[0], callers[1]);  // one Java thread for both calls
  // stillAlive reports on the thread that called touch last, so false means the native thread was
  // detached when it ended.
  EXPECT_FALSE(CallStatic<bool>(recorder, "stillAlive"));

  // A thread Java knows (this one) is never detached by us.
  CallStatic<int>(recorder, "touch");
  EXPECT_TRUE(CallStatic<bool>(recorder, "stillAlive"));
}

}  // namespace
}  // namespace merolin::platform::jni
