#include "speech/volc_engine_tts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log/app_log.h"
#include "speech/endian_utils.h"
#include "support/runtime_fixture.h"

namespace {

using merolin::speech::EndianUtils;
using merolin::speech::VolcEngineTTS;
using Bytes = VolcEngineTTS::Bytes;

// A server frame: version 1, header size `words` (4-byte words), the type and
// flags, no compression, then `payload`.
Bytes ServerFrame(std::uint8_t type, std::uint8_t flags, const Bytes& payload, int words = 1) {
  Bytes frame{static_cast<std::uint8_t>(0x10 | words), static_cast<std::uint8_t>(type << 4 | flags),
              0x10, 0x00};
  for (int i = 4; i < 4 * words; ++i) frame.push_back(static_cast<std::uint8_t>(0xA0 + i));
  for (auto byte : payload) frame.push_back(byte);
  return frame;
}

void Append(Bytes& to, std::int32_t value) {
  auto u = static_cast<std::uint32_t>(value);
  for (int shift : {24, 16, 8, 0}) to.push_back(static_cast<std::uint8_t>(u >> shift));
}

Bytes Int32(std::int32_t value) {
  Bytes bytes;
  Append(bytes, value);
  return bytes;
}

Bytes Audio(std::int32_t sequence, const Bytes& pcm, int words = 1) {
  Bytes payload;
  Append(payload, sequence);
  Append(payload, static_cast<std::int32_t>(pcm.size()));
  for (auto byte : pcm) payload.push_back(byte);
  return ServerFrame(0xB, 1, payload, words);
}

Bytes Text(std::int32_t code, const std::string& message, std::uint8_t type = 0xF) {
  Bytes payload;
  if (type == 0xF) Append(payload, code);
  Append(payload, static_cast<std::int32_t>(message.size()));
  for (char c : message) payload.push_back(static_cast<std::uint8_t>(c));
  return ServerFrame(type, 0, payload);
}

TEST(VolcEngineTtsCodecTest, TheRequestFrameCarriesItsLengthBigEndian) {
  auto frame = VolcEngineTTS::RequestFrame(std::string(300, 'x'));
  ASSERT_EQ(frame.size(), 308u);
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 8),
            (Bytes{0x11, 0x10, 0x10, 0x00, 0x00, 0x00, 0x01, 0x2C}));
  EXPECT_EQ(EndianUtils::ReadInt32(Int32(-3)), -3);
  EXPECT_EQ(EndianUtils::ReverseBytes(0x11223344u), 0x44332211u);
  EXPECT_EQ(VolcEngineTTS::CombineNibbles(0xB, 0x1), 0xB1);
  EXPECT_EQ(VolcEngineTTS::GetHeight4(0xB1), 0xB);
  EXPECT_EQ(VolcEngineTTS::GetLow4(0xB1), 0x1);
}

TEST(VolcEngineTtsCodecTest, TextIsCutTo950Utf16Units) {
  EXPECT_EQ(VolcEngineTTS::CutText(std::string(950, 'a')).size(), 950u);
  EXPECT_EQ(VolcEngineTTS::CutText(std::string(951, 'a')).size(), 950u);
  // 漢 is one unit in three bytes; 😀 two units in four bytes, never split.
  std::string han;
  for (int i = 0; i < 951; ++i) han += "漢";
  EXPECT_EQ(VolcEngineTTS::CutText(han).size(), 950u * 3);
  std::string faces = std::string(949, 'a') + "😀";
  EXPECT_EQ(VolcEngineTTS::CutText(faces), std::string(949, 'a'));
  EXPECT_EQ(VolcEngineTTS::CutText(std::string(948, 'a') + "😀"), std::string(948, 'a') + "😀");
}

TEST(VolcEngineTtsCodecTest, TheRequestRecordWidensTheRatiosAndNamesEveryField) {
  VolcEngineTTS::TTSJson request;
  request.app.appid = "app";
  request.user.uid = "123456789012345";
  request.audio.voice_type = "BV001";
  request.audio.speed_ratio = static_cast<double>(1.1f);
  request.audio.pitch_ratio = static_cast<double>(0.9f);
  request.request.reqid = "id";
  request.request.text = "hi";
  EXPECT_EQ(
      merolin::bridge::WriteJson(request),
      R"({"app":{"appid":"app","token":"access_token","cluster":"volcano_tts"},)"
      R"("user":{"uid":"123456789012345"},"audio":{"voice_type":"BV001","encoding":"pcm",)"
      R"("compression_rate":1,"rate":24000,"bits":16,"channel":1,)"
      R"("speed_ratio":1.100000023841858,"volume_ratio":1.0,"pitch_ratio":0.8999999761581421},)"
      R"("request":{"reqid":"id","text":"hi","text_type":"plain","operation":"submit"}})");
}

TEST(VolcEngineTtsCodecTest, SamplesAndDurationsFollowTheFormat) {
  auto samples = VolcEngineTTS::Convert16BitByteArrayToAudioClipData(
      Bytes{0xFF, 0x7F, 0x00, 0x80, 0x00, 0x00, 0x01});
  ASSERT_EQ(samples.size(), 3u);  // the odd last byte is dropped
  EXPECT_EQ(samples[0], 1.0f);
  EXPECT_EQ(samples[1], -32768.0f / 32767.0f);
  EXPECT_EQ(samples[2], 0.0f);
  EXPECT_EQ(VolcEngineTTS::ComputeWavDuration({Bytes(24000), Bytes(24000)}, 24000, 1, 16), 1.0f);
}

// The session's reading of server frames, without a connection: playback on
// the engine's null output, the manual clock standing still.
class VolcEngineTtsFramesTest : public merolin::testing::RuntimeTest {
 protected:
  std::shared_ptr<VolcEngineTTS> tts_ = std::make_shared<VolcEngineTTS>();
};

TEST_F(VolcEngineTtsFramesTest, PlaybackStartsOnTheSecondChunkOrTheLastAndNeverOnSequenceZero) {
  struct Case {
    std::vector<std::int32_t> sequences;
    int startsAt;  // 1-based frame; 0: never
  };
  for (const auto& [sequences, startsAt] : {Case{{1, 2, -3}, 2}, Case{{-1}, 1}, Case{{0, 0}, 0}}) {
    auto tts = std::make_shared<VolcEngineTTS>();
    int started = 0;
    for (std::size_t i = 0; i < sequences.size(); ++i) {
      bool over = tts->ParseResponse(Audio(sequences[i], Bytes(480, 1)));
      EXPECT_EQ(over, sequences[i] < 0);
      if (!started && tts->HasClip()) started = static_cast<int>(i) + 1;
    }
    EXPECT_EQ(started, startsAt) << ::testing::PrintToString(sequences);
    EXPECT_EQ(tts->RawAudioContent().size(), sequences.size());
    tts->Release(std::nullopt);
    tts->Reset();
  }
}

TEST_F(VolcEngineTtsFramesTest, AnAcknowledgementAddsNothingAndExtensionsMoveThePayload) {
  EXPECT_FALSE(tts_->ParseResponse(ServerFrame(0xB, 0, Bytes{})));
  EXPECT_TRUE(tts_->RawAudioContent().empty());
  EXPECT_TRUE(tts_->ParseResponse(Audio(-1, Bytes{1, 2, 3, 4}, 2)));
  ASSERT_EQ(tts_->RawAudioContent().size(), 1u);
  EXPECT_EQ(tts_->RawAudioContent()[0], (Bytes{1, 2, 3, 4}));
  tts_->Release(std::nullopt);
}

TEST_F(VolcEngineTtsFramesTest, ErrorsFrontEndMessagesUnknownTypesAndShortFramesEndTheStream) {
  merolin::platform::LogCapture log;
  const std::vector<Bytes> frames = {
      Text(45000001, "bad voice"),
      Text(0, "hello", 0xC),
      ServerFrame(0x3, 0, Bytes{1, 2, 3, 4}),
      Bytes{0x11, 0xB1},
      ServerFrame(0xB, 1, Bytes{0, 0}),
      Bytes{0x13, 0xB1, 0x10, 0x00, 0x00},
      ServerFrame(0xF, 0, Bytes{0, 0, 0}),
  };
  for (const auto& frame : frames) {
    EXPECT_TRUE(tts_->ParseResponse(frame)) << ::testing::PrintToString(frame);
  }
  EXPECT_TRUE(
      log.Contains(merolin::platform::LogLevel::Debug, "               Error message: bad voice"));
  EXPECT_TRUE(
      log.Contains(merolin::platform::LogLevel::Debug, "            Frontend message: hello"));
  EXPECT_TRUE(log.Contains(merolin::platform::LogLevel::Debug, "undefined message type!"));
  EXPECT_EQ(log.Count(merolin::platform::LogLevel::Warning, "is truncated"), 4u);
  EXPECT_TRUE(tts_->RawAudioContent().empty());
}

TEST_F(VolcEngineTtsFramesTest, TheReaderPlaysSilenceAheadOfTheDataWithoutMoving) {
  // Sequence 1 alone does not start the clip: read through the session's own reader.
  tts_->ParseResponse(Audio(1, Bytes{0xFF, 0x7F, 0x00, 0x00}));
  std::vector<float> buffer(4, 9.0f);
  tts_->onPcmSetPositioncallback(0);
  tts_->onPcmReadercallback(buffer);
  EXPECT_EQ(buffer, (std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f}));
  // More audio arrives: the reader goes on where the data left off. Sequence
  // 0 never starts the clip, so no output device reads beside the test.
  tts_->ParseResponse(Audio(0, Bytes{0x00, 0x80}));
  std::vector<float> next(2, 9.0f);
  tts_->onPcmReadercallback(next);
  EXPECT_EQ(next, (std::vector<float>{-32768.0f / 32767.0f, 0.0f}));
  bool read = true, finish = true;
  EXPECT_EQ(tts_->GetPositionAudio(3, read, finish), 0.0f);
  EXPECT_FALSE(read);
  EXPECT_FALSE(finish);
  tts_->Release(std::nullopt);
}

}  // namespace
