#include <gtest/gtest.h>

#include "android/test_jvm.h"

namespace {

// One VM for the whole process, made before the first test and left to the
// process's end: gtest deletes environments but never calls this twice.
class JvmEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { merolin::test::StartTestJvm(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new JvmEnvironment);
  return RUN_ALL_TESTS();
}
