#include "platform/audio/sdl_audio_device.h"

#include <SDL.h>

#include <cstdlib>
#include <limits>
#include <mutex>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/text.h"

namespace merolin::platform {
namespace {

static_assert(std::is_same_v<SDL_AudioDeviceID, std::uint32_t>);

std::string SdlError() {
  const char* text = SDL_GetError();
  return text && *text ? text : "unknown error";
}

// Output and capture share one reference on SDL's audio subsystem. SDL picks
// its driver when the subsystem starts, so letting it go with the last
// device means a later open picks again (say, a sound server started since).
std::mutex subsystemMutex;
int subsystemUsers = 0;

bool AcquireSubsystem(std::string& error) {
  std::lock_guard lock(subsystemMutex);
  if (subsystemUsers == 0) {
    SDL_ClearError();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      error = "SDL audio cannot start: " + SdlError();
      return false;
    }
  }
  ++subsystemUsers;
  return true;
}

void ReleaseSubsystem() {
  std::lock_guard lock(subsystemMutex);
  if (--subsystemUsers == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// SDL starts these only when they are named, but a hint set by some code
// names them as well as the user does; only the user's own setting (a
// comma-separated list, matched as SDL matches it) counts as asking.
bool NamedByUser(std::string_view driver) {
  const char* list = std::getenv("SDL_AUDIODRIVER");
  if (!list) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    if (text::EqualsIgnoreCase(rest.substr(0, comma), driver)) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

bool IsDummyOrDisk(std::string_view driver) {
  return text::EqualsIgnoreCase(driver, "dummy") || text::EqualsIgnoreCase(driver, "disk");
}

// Opens the default device of the chosen driver, holding a subsystem
// reference for it. Zero, with `error` set and the reference given back,
// when it cannot.
SDL_AudioDeviceID OpenDefaultDevice(bool capture, const SDL_AudioSpec& want, SDL_AudioSpec& have,
                                    int allowedChanges, const SdlAudioOptions& options,
                                    std::string& driver, std::string& error) {
  // SDL keeps per-thread state (its error text) that would outlive a thread
  // made only to open the device; what it says is copied before this goes.
  struct ThreadStateCleanup {
    ~ThreadStateCleanup() { SDL_TLSCleanup(); }
  } cleanup;
  if (!AcquireSubsystem(error)) return 0;
  const char* current = SDL_GetCurrentAudioDriver();
  std::string name = current ? current : "";
  if (IsDummyOrDisk(name) && !options.allowDummyAndDisk && !NamedByUser(name)) {
    error = "SDL chose its \"" + name +
            "\" audio driver, which stands behind no sound card; name it in SDL_AUDIODRIVER to "
            "use it";
    ReleaseSubsystem();
    return 0;
  }
  SDL_ClearError();
  SDL_AudioDeviceID device =
      SDL_OpenAudioDevice(nullptr, capture ? 1 : 0, &want, &have, allowedChanges);
  if (device == 0) {
    error = std::string("SDL (") + name + ") cannot open the default " +
            (capture ? "capture" : "output") + " device: " + SdlError();
    ReleaseSubsystem();
    return 0;
  }
  driver = std::move(name);
  return device;
}

// SDL's audio thread. Nothing here may allocate or wait: the callbacks are
// set before the device opens and outlive it.
void SDLCALL PullRender(void* userdata, Uint8* stream, int length) {
  (*static_cast<AudioRenderCallback*>(userdata))(std::span<float>(
      reinterpret_cast<float*>(stream), static_cast<std::size_t>(length) / sizeof(float)));
}

void SDLCALL PushCaptured(void* userdata, Uint8* stream, int length) {
  (*static_cast<AudioCaptureCallback*>(userdata))(std::span<const float>(
      reinterpret_cast<const float*>(stream), static_cast<std::size_t>(length) / sizeof(float)));
}

constexpr int kMaxSdlSamples = std::numeric_limits<Uint16>::max();
constexpr int kMaxSdlChannels = std::numeric_limits<Uint8>::max();

}  // namespace

bool SdlDeviceHandle::Close() {
  if (id == 0) return false;
  SDL_CloseAudioDevice(id);
  id = 0;
  ReleaseSubsystem();
  return true;
}

std::string SdlDeviceHandle::Describe(const char* prefix) const {
  std::string text(prefix);
  if (!driver.empty()) text += " (" + driver + ")";
  return text;
}

bool SdlOutputDevice::Open(const AudioConfiguration& wanted, AudioConfiguration& obtained,
                           AudioRenderCallback render, std::string& error) {
  Close();
  if (wanted.sampleRate <= 0 || wanted.speakerChannels <= 0 ||
      wanted.speakerChannels > kMaxSdlChannels || wanted.dspBufferSize <= 0 ||
      wanted.dspBufferSize > kMaxSdlSamples) {
    error = "SDL cannot take a rate of " + std::to_string(wanted.sampleRate) + " Hz, " +
            std::to_string(wanted.speakerChannels) + " channels and buffers of " +
            std::to_string(wanted.dspBufferSize) + " frames";
    return false;
  }
  render_ = std::move(render);
  SDL_AudioSpec want{};
  want.freq = wanted.sampleRate;
  want.format = AUDIO_F32SYS;
  want.channels = static_cast<Uint8>(wanted.speakerChannels);
  want.samples = static_cast<Uint16>(wanted.dspBufferSize);
  want.callback = PullRender;
  want.userdata = &render_;
  SDL_AudioSpec have{};
  // The mixer renders any rate and layout, so a device that prefers its own
  // saves SDL a conversion; the sample format stays ours.
  device_.id = OpenDefaultDevice(false, want, have,
                                 SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE,
                                 options_, device_.driver, error);
  if (device_.id == 0) {
    render_ = nullptr;
    return false;
  }
  obtained.sampleRate = have.freq;
  obtained.speakerChannels = have.channels;
  obtained.dspBufferSize = have.samples;
  SDL_PauseAudioDevice(device_.id, 0);
  return true;
}

// SDL's audio thread has ended once the device is closed: render_ is no
// longer in use.
void SdlOutputDevice::Close() {
  if (device_.Close()) render_ = nullptr;
}

bool SdlCaptureDevice::Open(int frequency, int blockFrames, AudioCaptureCallback deliver,
                            std::string& error) {
  Close();
  if (frequency <= 0 || blockFrames <= 0 || blockFrames > kMaxSdlSamples) {
    error = "SDL cannot capture at " + std::to_string(frequency) + " Hz in blocks of " +
            std::to_string(blockFrames) + " frames";
    return false;
  }
  deliver_ = std::move(deliver);
  SDL_AudioSpec want{};
  want.freq = frequency;
  want.format = AUDIO_F32SYS;
  want.channels = 1;
  want.samples = static_cast<Uint16>(blockFrames);
  want.callback = PushCaptured;
  want.userdata = &deliver_;
  SDL_AudioSpec have{};
  // The microphone cuts its own segments, so the device's block size is
  // as good as ours and spares SDL a rebuffering.
  device_.id = OpenDefaultDevice(true, want, have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE, options_,
                                 device_.driver, error);
  if (device_.id == 0) {
    deliver_ = nullptr;
    return false;
  }
  SDL_PauseAudioDevice(device_.id, 0);
  return true;
}

void SdlCaptureDevice::Close() {
  if (device_.Close()) deliver_ = nullptr;
}

}  // namespace merolin::platform
