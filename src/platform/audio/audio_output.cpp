/*
 * Opens the first device that accepts the wanted configuration and lets it pull the mixer, with a
 * null device as the last candidate. An open may run on its own thread, so the public methods here
 * that touch the device or its configuration first wait for that thread through Settle. That join
 * is what orders the two threads, as the fields have no lock.
 */
#include "platform/audio/audio_output.h"

#include <utility>

#include "platform/audio/null_output_device.h"
#include "platform/log/app_log.h"

namespace merolin::platform {

AudioOutput& AudioOutput::Instance() {
  static AudioOutput output;
  return output;
}

AudioOutput::~AudioOutput() { Settle(); }

// After the join the thread is no longer joinable, so further calls return at once. OpenNow must
// not call this, because on the background thread it would be joining itself.
void AudioOutput::Settle() {
  if (opening_.joinable()) opening_.join();
}

void AudioOutput::UseDevices(std::vector<std::unique_ptr<AudioOutputDevice>> devices) {
  // device_ may point into the old list, which the assignment below destroys.
  Close();
  devices_ = std::move(devices);
}

bool AudioOutput::Open(const AudioConfiguration& wanted) {
  Settle();
  return OpenNow(wanted);
}

void AudioOutput::OpenInBackground(const AudioConfiguration& wanted) {
  // Assigning over a std::thread that is still joinable ends the program. The lambda copies
  // `wanted`, as the caller's object may be gone before the thread reads it.
  Settle();
  opening_ = std::thread([this, wanted] { OpenNow(wanted); });
}

bool AudioOutput::isOpen() {
  Settle();
  return device_ != nullptr;
}

AudioConfiguration AudioOutput::GetConfiguration() {
  Settle();
  // Close leaves this value in place, so a closed output reports the format it last ran at, or the
  // defaults before any open.
  return configuration_;
}

bool AudioOutput::OpenNow(const AudioConfiguration& wanted) {
  // An output already open keeps its format and `wanted` is ignored; changing it takes Reset.
  if (device_) return true;
  if (!fallback_) fallback_ = std::make_unique<NullOutputDevice>();
  std::string refusals;
  std::vector<AudioOutputDevice*> candidates;
  for (auto& device : devices_) candidates.push_back(device.get());
  candidates.push_back(fallback_.get());
  for (auto* device : candidates) {
    AudioConfiguration obtained;
    std::string error;
    // The mixer's format must be in place before the first render.
    mixer_.SetFormat(wanted.sampleRate, wanted.speakerChannels);
    auto render = [this](std::span<float> out) { mixer_.Render(out); };
    if (!device->Open(wanted, obtained, render, error)) {
      // Most devices' errors already name them.
      auto name = device->Describe();
      // If A fails with "busy" and B with "B: gone", this builds "A: busy; B: gone".
      refusals +=
          (refusals.empty() ? "" : "; ") + (error.starts_with(name) ? "" : name + ": ") + error;
      continue;
    }
    // A device that changed the format renders at most its first buffer in
    // the asked one.
    mixer_.SetFormat(obtained.sampleRate, obtained.speakerChannels);
    device_ = device;
    configuration_ = obtained;
    // exchange returns the old value, so only the first successful open logs; later ones, Reset
    // included, stay quiet.
    if (!std::exchange(announced_, true)) {
      AppLog::Info("audio output: " + device->Describe() + ", " +
                   std::to_string(obtained.sampleRate) + " Hz, " +
                   std::to_string(obtained.speakerChannels) + " channels, " +
                   std::to_string(obtained.dspBufferSize) + "-frame buffer" +
                   (refusals.empty() ? "" : " (not opened: " + refusals + ")"));
    }
    return true;
  }
  AppLog::Error("audio output: nothing opened: " + refusals);
  return false;
}

void AudioOutput::Close() {
  Settle();
  if (!device_) return;
  device_->Close();
  device_ = nullptr;
  // No render runs now, so whatever ended can go.
  mixer_.Reclaim();
}

bool AudioOutput::Reset(const AudioConfiguration& configuration) {
  Close();
  return Open(configuration);
}

std::string AudioOutput::deviceName() {
  Settle();
  return device_ ? device_->Describe() : "";
}

}  // namespace merolin::platform
