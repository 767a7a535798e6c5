#include "platform/audio/null_output_device.h"

#include <sndfile.h>

#include <chrono>
#include <utility>

namespace merolin::platform {

bool NullOutputDevice::Open(const AudioConfiguration& wanted, AudioConfiguration& obtained,
                            AudioRenderCallback render, std::string& error) {
  if (wanted.sampleRate <= 0 || wanted.speakerChannels <= 0 || wanted.dspBufferSize <= 0) {
    error = "the configuration needs a positive rate, channel count and buffer size";
    return false;
  }
  obtained = wanted;
  buffer_.assign(static_cast<std::size_t>(wanted.dspBufferSize * wanted.speakerChannels), 0.0f);
  render_ = std::move(render);
  auto period =
      std::chrono::nanoseconds(std::chrono::seconds(wanted.dspBufferSize)) / wanted.sampleRate;
  clock_ = std::make_unique<PacedThread>(period, [this] {
    render_(buffer_);
    Consume(buffer_);
  });
  return true;
}

void NullOutputDevice::Close() {
  clock_.reset();
  render_ = nullptr;
}

WavFileOutputDevice::~WavFileOutputDevice() {
  Close();
  if (sink_) sf_close(sink_);
}

bool WavFileOutputDevice::Open(const AudioConfiguration& wanted, AudioConfiguration& obtained,
                               AudioRenderCallback render, std::string& error) {
  AudioConfiguration asked = wanted;
  if (!sink_) {
    SF_INFO info{};
    info.samplerate = wanted.sampleRate;
    info.channels = wanted.speakerChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    sink_ = sf_open(file_.c_str(), SFM_WRITE, &info);
    if (!sink_) {
      error = "cannot write " + file_.string() + ": " + sf_strerror(nullptr);
      return false;
    }
    recorded_ = wanted;
  } else {
    asked.sampleRate = recorded_.sampleRate;
    asked.speakerChannels = recorded_.speakerChannels;
  }
  channels_ = asked.speakerChannels;
  return NullOutputDevice::Open(asked, obtained, std::move(render), error);
}

void WavFileOutputDevice::Close() {
  NullOutputDevice::Close();
  if (sink_) sf_command(sink_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
}

void WavFileOutputDevice::Consume(std::span<const float> samples) {
  sf_writef_float(sink_, samples.data(), static_cast<sf_count_t>(samples.size()) / channels_);
}

}  // namespace merolin::platform
