// The streamed speech clip is read on the audio thread, where an allocation
// can wait on the allocator's lock behind any other thread and make the
// output skip. This executable replaces the global operator new and delete
// with counting ones (only on the thread being measured, only while it is
// measured), so it lives apart from the other speech tests.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "fakes/synthesis_frames.h"
#include "platform/audio/audio_source.h"
#include "platform/log/app_log.h"
#include "platform/runtime/scene_object.h"
#include "speech/volc_engine_tts.h"
#include "support/manual_audio_device.h"
#include "support/runtime_fixture.h"

namespace {

thread_local bool measuring = false;
std::atomic<long> allocations{0};
std::atomic<long> frees{0};

void* Allocate(std::size_t size) {
  if (measuring) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}

void Free(void* block) noexcept {
  if (measuring && block) frees.fetch_add(1, std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { Free(block); }
void operator delete[](void* block) noexcept { Free(block); }
void operator delete(void* block, std::size_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t) noexcept { Free(block); }

namespace {

using merolin::speech::VolcEngineTTS;

struct Counts {
  long allocations = 0;
  long frees = 0;
};

// A thread standing in for the audio device's: it runs one job at a time
// when the main thread hands it one, counting what the job allocates and
// frees. The handing over happens outside the count.
class AudioThread {
 public:
  AudioThread() : thread_([this] { Run(); }) {}
  ~AudioThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  Counts Measure(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    job_ = std::move(job);
    done_ = false;
    changed_.notify_all();
    changed_.wait(lock, [&] { return done_; });
    return counts_;
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return stop_ || job_; });
      if (stop_) return;
      const long allocated = allocations.load(), freed = frees.load();
      measuring = true;
      job_();
      measuring = false;
      counts_ = {allocations.load() - allocated, frees.load() - freed};
      job_ = nullptr;
      done_ = true;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;
  Counts counts_;
  bool done_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// 16-bit samples 1, 2, 3, … from `first` on: every sample read tells where it
// came from.
std::string Ramp(int frames, int first) {
  std::string pcm;
  for (int i = 0; i < frames; ++i) {
    auto value = static_cast<std::uint16_t>(first + i);
    pcm.push_back(static_cast<char>(value & 0xFF));
    pcm.push_back(static_cast<char>(value >> 8));
  }
  return pcm;
}

VolcEngineTTS::Bytes AudioBytes(std::int32_t sequence, const std::string& pcm) {
  auto frame = merolin::testing::AudioFrame(sequence, pcm);
  return {frame.begin(), frame.end()};
}

// The session on a runtime whose output nobody pulls: the only reader is the
// test's audio thread.
class TtsReaderAllocTest : public merolin::testing::RuntimeTest {
 protected:
  TtsReaderAllocTest() { merolin::testing::UseManualOutput({24000, 1, 240}); }

  std::shared_ptr<VolcEngineTTS> tts_ = std::make_shared<VolcEngineTTS>();
  AudioThread audio_;
};

TEST_F(TtsReaderAllocTest, TheReaderAllocatesNothingButTheOnePostOfTheEnd) {
  constexpr int kChunk = 2400;  // 100 ms, as the service sends them
  constexpr int kBlock = 1000;  // what the mixer pulls at once, off the chunk grid
  int sent = 0;
  auto append = [&](std::int32_t sequence) {
    tts_->OnMessage(0, AudioBytes(sequence, Ramp(kChunk, sent + 1)));
    sent += kChunk;
  };
  append(1);
  append(2);  // playback starts here
  ASSERT_NE(tts_->CreatedAudioSource(), nullptr);
  auto* source = tts_->CreatedAudioSource()->GetComponent<merolin::platform::AudioSource>();
  ASSERT_NE(source, nullptr);
  std::shared_ptr<const merolin::platform::AudioClip> clip = source->clip();
  ASSERT_TRUE(clip && clip->streamed());

  std::vector<float> block(kBlock);
  std::vector<float> heard;
  auto read = [&] {
    auto counts = audio_.Measure([&] { clip->Read(block); });
    for (float sample : block) {
      if (sample != 0) heard.push_back(sample);
    }
    return counts;
  };
  auto expectNone = [](const Counts& counts, const char* what) {
    EXPECT_EQ(counts.allocations, 0) << what;
    EXPECT_EQ(counts.frees, 0) << what;
  };

  // The count sees the audio thread's allocations in this build (a
  // sanitizer's allocator could bypass it): a zero below means something.
  static std::atomic<int*> escaped{nullptr};
  auto probe = audio_.Measure([] {
    escaped.store(new int(1));
    delete escaped.exchange(nullptr);
  });
  ASSERT_EQ(probe.allocations, 1);
  ASSERT_EQ(probe.frees, 1);

  expectNone(audio_.Measure([&] { clip->SetPosition(0); }), "setting the position");
  // Into the data and across the first boundary, the main thread appending
  // between reads.
  for (int i = 0; i < 3; ++i) expectNone(read(), "reading data");
  append(3);
  for (int i = 0; i < 4; ++i) expectNone(read(), "reading data across chunks");
  // 7000 of 7200 read: the next read runs off the end into silence, and the
  // one after is silence through and through.
  for (int i = 0; i < 2; ++i) expectNone(read(), "running ahead of the data");
  EXPECT_EQ(heard.size(), 7200u);
  append(4);
  expectNone(read(), "resuming after silence");

  merolin::platform::LogCapture log;
  append(-5);  // the last chunk: 12000 samples in all
  Counts finishing{};
  int finishingReads = 0;
  for (int i = 0; i < 8; ++i) {
    auto counts = read();
    const bool finished = log.Contains(merolin::platform::LogLevel::Debug, "播放完了.");
    if (finished && finishingReads++ == 0) {
      finishing = counts;
    } else {
      expectNone(counts, finished ? "reading past the end" : "reading the last chunks");
    }
  }
  ASSERT_EQ(log.Count(merolin::platform::LogLevel::Debug, "播放完了."), 1u);
  // The one place that may allocate: handing the end of playback to the main
  // thread, once per utterance (the posted call, and the main thread's queue
  // when it has to grow).
  std::printf("the pass that posts the end of playback: %ld allocations, %ld frees\n",
              finishing.allocations, finishing.frees);
  RecordProperty("finishing_allocations", std::to_string(finishing.allocations));
  RecordProperty("finishing_frees", std::to_string(finishing.frees));

  // Every sample once, in order, silence cut out.
  ASSERT_EQ(heard.size(), static_cast<std::size_t>(sent));
  for (int i = 0; i < sent; ++i) {
    ASSERT_EQ(heard[i], static_cast<float>(i + 1) / 32767.0f) << i;
  }
  tts_->Release(std::nullopt);
}

}  // namespace
