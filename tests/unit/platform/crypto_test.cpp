#include "platform/crypto/crypto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>

#include "support/test_keys.h"

namespace merolin::platform::crypto {
namespace {

using merolin::testing::TestRsaKey;
using merolin::testing::ToDer;
using ::testing::AllOf;
using ::testing::HasSubstr;

std::string Repeat(char byte, std::size_t count) { return std::string(count, byte); }

TEST(CryptoTest, Base64FollowsTheStandardVectors) {
  for (const auto& [bytes, text] : std::vector<std::pair<std::string, std::string>>{
           {"", ""},
           {"f", "Zg=="},
           {"fo", "Zm8="},
           {"foo", "Zm9v"},
           {"foob", "Zm9vYg=="},
           {"fooba", "Zm9vYmE="},
           {"foobar", "Zm9vYmFy"},
           {std::string("\0\xff\xfe", 3), "AP/+"},
       }) {
    EXPECT_EQ(Base64Encode(bytes), text);
    EXPECT_EQ(Base64Decode(text), bytes) << text;
  }
}

TEST(CryptoTest, Base64RefusesWhatIsNotPaddedStandardBase64) {
  for (const char* text : {"Zg", "Zg=", "Zm9", "Z===", "Zm=v", "Zm9v\n", "Zm 9v", " Zm9v",
                           "-_8=", "Zm9v!A==", "====", "Zm9vYg==Zm9v"}) {
    EXPECT_EQ(Base64Decode(text), std::nullopt) << '"' << text << '"';
  }
}

TEST(CryptoTest, Sha256OfAFileFollowsTheStandardVectorsAcrossReadBlocks) {
  const std::filesystem::path file =
      std::filesystem::path(::testing::TempDir()) / "merolin-sha256-test.bin";
  const struct {
    std::string bytes, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Many read blocks, the last one partial.
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_EQ(Sha256FileHex(file), c.digest) << c.bytes.size() << " bytes";
  }
  std::filesystem::remove(file);
  EXPECT_THAT([&] { Sha256FileHex(file); },
              ::testing::ThrowsMessage<std::runtime_error>(HasSubstr(file.string())));
}

TEST(CryptoTest, Sha1AndHmacSha1FollowTheStandardVectors) {
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");

  std::string counting;
  for (char byte = 1; byte <= 25; ++byte) counting.push_back(byte);
  struct Case {
    std::string key, data, mac;
  };
  const Case cases[] = {
      {Repeat('\x0b', 20), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {Repeat('\xaa', 20), Repeat('\xdd', 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {counting, Repeat('\xcd', 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {Repeat('\x0c', 20), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {Repeat('\xaa', 80), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {Repeat('\xaa', 80),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HmacSha1Hex(c.key, c.data), c.mac) << c.data;
    auto raw = HmacSha1(c.key, c.data);
    ASSERT_EQ(raw.size(), 20u);
    EXPECT_EQ(static_cast<unsigned char>(raw[0]), std::stoul(c.mac.substr(0, 2), nullptr, 16));
  }
}

std::string ThrownBy(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(nothing thrown)";
}

TEST(CryptoTest, RsaRoundTripsUnderAKeyMadeHere) {
  const auto& keys = TestRsaKey();
  const std::string plain = "appNamemero-lin-qatimestamp1700000000123";
  auto cipher = RsaEncryptPkcs1(keys.publicDer, plain);
  EXPECT_EQ(cipher.size(), 256u);
  EXPECT_EQ(RsaDecryptPkcs1(keys.privateDer, cipher), plain);
  // The padding is random: the same text never encrypts the same twice.
  EXPECT_NE(RsaEncryptPkcs1(keys.publicDer, plain), cipher);
  EXPECT_NO_THROW(CheckRsaPublicKey(keys.publicDer));

  // 2048 bits hold 256 - 11 bytes of text.
  EXPECT_EQ(RsaDecryptPkcs1(keys.privateDer, RsaEncryptPkcs1(keys.publicDer, Repeat('x', 245))),
            Repeat('x', 245));
  EXPECT_THAT(ThrownBy([&] { RsaEncryptPkcs1(keys.publicDer, Repeat('x', 246)); }),
              AllOf(HasSubstr("RSA encryption failed"), HasSubstr("too large")));
}

TEST(CryptoTest, KeysThatAreNotUsableRsaKeysAreRefusedWithTheReason) {
  const auto& keys = TestRsaKey();
  const auto ec = ToDer(EVP_EC_gen("P-256"));
  struct Case {
    std::string key;
    const char* expected;
  };
  const Case publicCases[] = {
      {"", "RSA public key: cannot be read ("},
      {"not a key at all", "RSA public key: cannot be read ("},
      {keys.publicDer.substr(0, keys.publicDer.size() / 2), "RSA public key: cannot be read ("},
      {keys.publicDer + '\0', "RSA public key: trailing bytes"},
      // A private key is not a SubjectPublicKeyInfo.
      {keys.privateDer, "RSA public key: cannot be read ("},
      {ec.publicDer, "RSA public key: not an RSA key (EC)"},
  };
  for (const auto& c : publicCases) {
    EXPECT_THAT(ThrownBy([&] { RsaEncryptPkcs1(c.key, "text"); }), HasSubstr(c.expected));
    EXPECT_THAT(ThrownBy([&] { CheckRsaPublicKey(c.key); }), HasSubstr(c.expected));
  }
  EXPECT_THAT(ThrownBy([&] { RsaDecryptPkcs1(ec.privateDer, "x"); }),
              HasSubstr("RSA private key: not an RSA key (EC)"));

  auto cipher = RsaEncryptPkcs1(keys.publicDer, "text");
  const auto other = ToDer(EVP_RSA_gen(1024));
  EXPECT_THAT(ThrownBy([&] { RsaDecryptPkcs1(other.privateDer, cipher); }),
              HasSubstr("RSA decryption failed ("));
}

TEST(CryptoTest, RandomUuidsAreVersionFourAndDiffer) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto uuid = RandomUuid();
    EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace merolin::platform::crypto
