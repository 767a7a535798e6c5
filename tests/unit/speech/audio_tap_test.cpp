#include "platform/audio/audio_tap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace merolin::platform {
namespace {

TEST(AudioTap, AReaderBehindGetsTheNewestSamplesInOrder) {
  struct Case {
    int written;
    std::size_t room;
    int first;  // the first sample read; the rest follow up to written - 1
  } cases[] = {
      {100, 8192, 0},
      {100, 10, 90},          // no more than the reader has room for
      {20000, 16384, 11808},  // the tap keeps half its size
  };
  for (const auto& c : cases) {
    AudioTap tap(16384);
    for (int i = 0; i < c.written; ++i) tap.Write(static_cast<float>(i));
    tap.Publish(24000);
    std::vector<float> out(c.room);
    const auto count = tap.Read(out);
    ASSERT_EQ(count, static_cast<std::size_t>(c.written - c.first)) << c.written;
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(out[i], static_cast<float>(c.first) + i);
    EXPECT_EQ(tap.Read(out), 0u);
    EXPECT_EQ(tap.sampleRate(), 24000);
  }
}

TEST(AudioTap, ReadsWhileTheDeviceThreadWrites) {
  AudioTap tap(16384);
  constexpr int kTotal = 480 * 2000;
  std::atomic<bool> done{false};
  std::thread device([&] {
    for (int i = 0; i < kTotal; ++i) {
      tap.Write(static_cast<float>(i));
      if (i % 480 == 479) tap.Publish(48000);
    }
    done = true;
  });
  std::vector<float> out(4096);
  float last = -1;
  bool finished = false;
  while (!finished) {
    finished = done;
    const auto count = tap.Read(out);
    for (std::size_t i = 0; i < count; ++i) {
      // Samples may be skipped when the reader falls behind, never reordered.
      ASSERT_GT(out[i], last);
      if (i > 0) {
        ASSERT_EQ(out[i], out[i - 1] + 1);
      }
      last = out[i];
    }
  }
  device.join();
  EXPECT_EQ(last, static_cast<float>(kTotal - 1));
}

}  // namespace
}  // namespace merolin::platform
