/*
 * Checks lip sync from recorded vowels to the mouth messages sent out. The first tests take the
 * parts alone: the message text, the scaling of weights by loudness, and the matching of voiced
 * frames against the built-in profile. The fixture then plays clips through the speech source,
 * alternating one pull of a manual audio device with one runtime frame, so sound and frames
 * advance in step without real time passing. The speech front is a singleton that outlives each
 * test, so callbacks capturing local variables have to be removed again.
 */
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/audio/audio_clip.h"
#include "platform/audio/lip_sync_profile.h"
#include "platform/paths.h"
#include "speech/speech_synthesizer_system.h"
#include "speech/sub_lip_sync_blend_shape.h"
#include "support/manual_audio_device.h"
#include "support/runtime_fixture.h"

namespace merolin::speech {
namespace {

// The order is part of the message format: shapes are checked by position, and the last test
// relies on A being first.
const std::vector<std::string> kOrder = {"A", "I", "U", "E", "O", "N"};

// A message is a JSON string holding the JSON list.
nlohmann::json Unwrap(const std::string& message) {
  // The outer parse yields a string and the inner one the list; a message sent as a bare list
  // would throw here.
  return nlohmann::json::parse(nlohmann::json::parse(message).get<std::string>());
}

// On failure the result is empty and `rate` keeps the caller's value. ASSERT_NE cannot be used in
// a function that returns a value, hence the check followed by a plain return.
std::vector<float> ReadMono(const std::string& path, int& rate) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << path;
  if (!file) return {};
  std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  rate = info.samplerate;
  return samples;  // espeak-ng writes one channel
}

platform::LipSyncProfile BuiltInProfile() {
  return platform::LipSyncProfile::Load(MEROLIN_ASSETS_SOURCE_DIR "/lipsync/female.json");
}

TEST(MouthMessage, ListsTheSixShapesInOrderAsOneJsonString) {
  auto shapes = MouthShapes();
  // Both numbers are exact in binary, so they print in short form and the text can be compared
  // literally.
  shapes[0].weight = 0.5f;
  shapes[0].weightVelocity = -1.25f;
  EXPECT_EQ(
      MouthMessage(shapes),
      R"("[{\"phoneme\":\"A\",\"index\":6,\"maxWeight\":1.0,\"weight\":0.5,)"
      R"(\"weightVelocity\":-1.25},)"
      R"({\"phoneme\":\"I\",\"index\":7,\"maxWeight\":1.0,\"weight\":0.0,\"weightVelocity\":0.0},)"
      R"({\"phoneme\":\"U\",\"index\":8,\"maxWeight\":1.0,\"weight\":0.0,\"weightVelocity\":0.0},)"
      R"({\"phoneme\":\"E\",\"index\":9,\"maxWeight\":1.0,\"weight\":0.0,\"weightVelocity\":0.0},)"
      R"({\"phoneme\":\"O\",\"index\":10,\"maxWeight\":1.0,\"weight\":0.0,\"weightVelocity\":0.0},)"
      R"({\"phoneme\":\"N\",\"index\":-1,\"maxWeight\":1.0,\"weight\":0.0,\"weightVelocity\":0.0}]")");
}

// The value sent is weight x maxWeight x volume, clamped: 0.8 x 1 x 1.5 = 1.2 is sent as 1, and
// 0.8 x 0.5 x 1 as 0.4.
TEST(SubLipSyncBlendShape, ScalesEachWeightByTheLoudnessWithinZeroToOne) {
  struct Case {
    float weight, maxWeight, volume, sent;
  } cases[] = {
      {0.8f, 1, 1.5f, 1.0f},                   // clamped
      {0.8f, 1, 0.5f, 0.4f}, {0.8f, 1, 0, 0},  // silence
      {0.8f, 0.5f, 1, 0.4f},                   // the shape's ceiling
      {-0.1f, 1, 1, 0},                        // the easing overshot below zero
  };
  for (const auto& c : cases) {
    SubLipSyncBlendShape mouth;
    std::vector<std::string> messages;
    mouth.blendshapeCallBack = [&](const std::string& m) { messages.push_back(m); };
    mouth.blendShapes = MouthShapes();
    for (auto& shape : mouth.blendShapes) {
      shape.weight = c.weight;
      shape.maxWeight = c.maxWeight;
    }
    mouth.volume = c.volume;
    mouth.OnApplyBlendShapes();
    ASSERT_EQ(messages.size(), 1u);
    auto list = Unwrap(messages[0]);
    ASSERT_EQ(list.size(), kOrder.size());
    for (std::size_t i = 0; i < kOrder.size(); ++i) {
      EXPECT_EQ(list[i]["phoneme"], kOrder[i]);
      EXPECT_FLOAT_EQ(list[i]["weight"].get<float>(), c.sent) << c.weight << " x " << c.volume;
      // The next frame eases on from what was sent.
      EXPECT_FLOAT_EQ(mouth.blendShapes[i].weight, c.sent);
    }
  }
}

TEST(LipSyncProfile, RejectsATextThatIsNoProfile) {
  for (const char* text : {"", "{}", R"({"referenceRms":0.1,"spread":[1,2],"phonemes":[]})",
                           R"({"referenceRms":0,"spread":[1,1,1,1,1,1,1,1,1,1,1,1],)"
                           R"("phonemes":[{"name":"A","mfcc":[1,1,1,1,1,1,1,1,1,1,1,1]}]})"}) {
    // The JSON library's own exceptions do not derive from std::runtime_error, so a syntax error
    // such as the empty text must also surface as that type.
    EXPECT_THROW(platform::LipSyncProfile::Parse(text), std::runtime_error) << text;
  }
}

// Vowels of other female voices than the profile's: each frame counts for
// the phoneme it matches best.
TEST(LipSyncProfile, HearsEachVowelAsItsPhonemeMoreOftenThanNot) {
  const auto profile = BuiltInProfile();
  ASSERT_EQ(profile.phonemes().size(), kOrder.size());
  // Counts by spoken shape, then by heard phoneme; a pair that never occurred reads as zero.
  std::map<std::string, std::map<std::string, int>> confusion;
  for (const char* voice : {"f2", "f4", "f5"}) {
    for (const auto& shape : kOrder) {
      int rate = 0;
      auto mono = ReadMono(std::string(MEROLIN_VOWEL_DIR "/") + voice + "_" + shape + ".wav", rate);
      for (const auto& frame : platform::AnalyzeVoiced(mono, rate).frames) {
        std::vector<float> ratios(kOrder.size());
        profile.Match(frame, ratios);
        // The position in `ratios` is the position in the profile's phoneme list, so the name is
        // taken from there and not from kOrder. On a tie the earlier phoneme wins.
        auto best = std::max_element(ratios.begin(), ratios.end()) - ratios.begin();
        ++confusion[shape][profile.phonemes()[static_cast<std::size_t>(best)].name];
      }
    }
  }
  std::string table = "heard:";
  for (const auto& heard : kOrder) table += "\t" + heard;
  for (const auto& spoken : kOrder) {
    table += "\n" + spoken + "\t";
    int total = 0;
    for (const auto& heard : kOrder) {
      table += "\t" + std::to_string(confusion[spoken][heard]);
      total += confusion[spoken][heard];
    }
    // A strict majority in whole numbers: 11 of 20 passes as 22 > 20, and 10 of 20 does not. A
    // vowel without any frames fails too, since 0 > 0 is false.
    EXPECT_GT(2 * confusion[spoken][spoken], total) << spoken;
  }
  std::printf("%s\n", table.c_str());
}

// The speech front on a runtime whose audio output the test pulls by hand.
class SpeechFrontTest : public testing::RuntimeTest {
 protected:
  // 480 samples at 24000 a second last 0.02 s, the same step by which Talk advances the runtime.
  SpeechFrontTest() : device_(testing::UseManualOutput({24000, 1, 480})) {
    platform::PathOptions paths;
    paths.assetsDir = MEROLIN_ASSETS_SOURCE_DIR;
    platform::Paths::Configure(paths);
    // A callback left on the singleton could point into a test that has ended, so it is removed
    // both before and after each one.
    front().SetLipSyncCallBack(nullptr);
  }
  ~SpeechFrontTest() override { front().SetLipSyncCallBack(nullptr); }

  static SpeechSynthesizerSystem& front() { return SpeechSynthesizerSystem::instance(); }

  // Plays `clip` through the speech source for `frames` frames of 1/50 s,
  // pulling the device along, and returns the messages sent.
  std::vector<nlohmann::json> Talk(std::shared_ptr<platform::AudioClip> clip, int frames) {
    std::vector<nlohmann::json> messages;
    front().SetLipSyncCallBack([&](const std::string& m) { messages.push_back(Unwrap(m)); });
    // Played in the frame the object is made, as the first talk request does.
    auto& source = front().GetSpearkSource();
    source.SetClip(std::move(clip));
    source.Play();
    for (int i = 0; i < frames; ++i) {
      // The device is pulled before the frame runs, so that the frame has fresh samples to
      // analyse.
      device_.Pump();
      FrameAfter(0.02);
    }
    // The callback refers to the local `messages`, so it has to go before the function returns.
    front().SetLipSyncCallBack(nullptr);
    return messages;
  }

  testing::ManualOutputDevice& device_;
};

TEST_F(SpeechFrontTest, MakesTheLipSyncObjectOnceAndKeepsACallbackSetBeforeIt) {
  std::vector<std::string> messages;
  front().SetLipSyncCallBack([&](const std::string& m) { messages.push_back(m); });
  // Setting a callback must not create the object; it is made by the first request for the source
  // and then has to pick up the callback already stored.
  ASSERT_EQ(front().lipSyncObject(), nullptr);
  auto& first = front().GetSpearkSource();
  auto* object = front().lipSyncObject();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(&front().GetSpearkSource(), &first);
  EXPECT_EQ(front().lipSyncObject(), object);
  FrameAfter(0.02);
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(SpeechFrontTest, SilenceSendsEveryWeightAsZero) {
  // One second of zeros outlasts the 20 frames, or 0.4 s, that are played, so silence is measured
  // during playback and not after the clip's end.
  auto silence = platform::AudioClip::Create("silence", std::vector<float>(24000, 0.0f), 1, 24000);
  auto messages = Talk(silence, 20);
  // Without this, an empty list would let the loop below pass unchecked.
  ASSERT_FALSE(messages.empty());
  for (const auto& list : messages) {
    ASSERT_EQ(list.size(), kOrder.size());
    for (const auto& shape : list) EXPECT_EQ(shape["weight"].get<float>(), 0.0f);
  }
}

TEST_F(SpeechFrontTest, AVowelPlayedOpensTheMouthForThatVowel) {
  int rate = 0;
  auto mono = ReadMono(MEROLIN_VOWEL_DIR "/f4_A.wav", rate);
  auto messages = Talk(platform::AudioClip::Create("a", mono, 1, rate), 25);
  // One message per frame is expected, which is what lets an index below stand for a moment in the
  // clip.
  ASSERT_EQ(messages.size(), 25u);
  // Mid-vowel, the A shape leads the others.
  const auto& middle = messages[12];
  // Message 12 follows the thirteenth pull, about 0.26 s into the sound. The loop starts at 1
  // because entry 0 is the A shape being compared.
  for (std::size_t i = 1; i < kOrder.size(); ++i) {
    EXPECT_GT(middle[0]["weight"].get<float>(), middle[i]["weight"].get<float>()) << middle.dump();
  }
}

}  // namespace
}  // namespace merolin::speech
