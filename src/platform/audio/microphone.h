#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/audio/audio_device.h"

namespace merolin::platform {

// The one shared capture object. Capture runs on the device's thread; the
// samples are cut into segments of the asked duration and handed to the
// sample handlers on the main thread, during the frame loop, in order, each
// exactly once, with a segment index counting from 0 at every start.
//
// The index is the segment's place on the capture timeline: segment k holds
// the samples captured from k * duration on. When the main thread falls so
// far behind that the capture buffer (a few seconds) is full, the segments
// that do not fit are dropped whole, a warning is logged once per recording,
// and the indices of later segments still count them, so a caller that cares
// sees the gap instead of audio spliced across it.
//
// Everything here is for the main thread.
class Microphone {
 public:
  using SampleHandler = std::function<void(int segment, std::span<const float> samples)>;

  static Microphone& Instance();

  // The capture device StartRecording opens (the player's choice: SDL
  // capture, a WAV file). Only while not recording.
  void SetDevice(std::unique_ptr<AudioCaptureDevice> device);

  // Whether StartRecording has a device to open.
  bool HasDevice() const;
  bool IsRecording() const;
  // False, with the reason in the app log, when there is no device or it does
  // not start, or when already recording. Segments hold
  // frequency * sampleDurationMS / 1000 samples, rounded down.
  bool StartRecording(int frequency, int sampleDurationMS);
  // Segments not yet handed out are dropped; a partial segment is never
  // delivered. From inside a handler, the handlers after it do not see the
  // segment being raised.
  void StopRecording();

  // Returns a token for RemoveSampleReady. Main thread. A handler added while
  // a segment is being raised starts with the next segment; one removed is
  // not called again, not even for the segment being raised.
  int AddSampleReady(SampleHandler handler);
  void RemoveSampleReady(int token);

 private:
  // Shared with the device's thread; one per recording, so nothing a stopped
  // recording captured can reach the next one.
  struct Capture;
  struct Subscriber;

  Microphone();
  // Never runs: the instance outlives every device thread.
  ~Microphone();

  // Posted by the capture side; a drain of an earlier recording does nothing.
  void Drain(std::uint64_t generation);
  void Raise(std::uint64_t generation, int segment, std::span<const float> samples);

  std::unique_ptr<AudioCaptureDevice> device_;
  std::shared_ptr<Capture> capture_;
  std::uint64_t generation_ = 0;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
  int nextToken_ = 1;
  // Removal waits for the end of a raise so the handler list stays still
  // under it.
  int raising_ = 0;
};

}  // namespace merolin::platform
