#pragma once

// Values the tests put wherever a credential goes. Each is distinctive
// enough that finding it in a log, a crash report or a test's output can only
// mean a credential leaked there (scripts/secrets-audit.sh looks). Letters
// and digits only, so no escaping (URL, JSON, Base64) disguises one; longer
// than the start an abbreviation keeps (AppLog::Abbreviated), so an
// abbreviated credential never reads as a leak.
//
// One marker a line, exactly `inline constexpr char kName[] = "MRK…";`:
// secret_markers.sh reads them from here for the scripts, and the build
// writes them into <build>/tests/secret_markers.txt for the audit.

namespace merolin::testing::markers {

// The speech-synthesis access token ("Authorization").
inline constexpr char kTtsToken[] = "MRKTTSTOKEN7f3a9c";
// The speech-recognition account.
inline constexpr char kAsrSecretId[] = "MRKASRSECRETID2b8e41";
inline constexpr char kAsrSecretKey[] = "MRKASRSECRETKEY9d0c5a";
// The temporary object-storage credentials the upload signing answers. The
// dev services issue each with a random suffix.
inline constexpr char kTmpSecretId[] = "MRKTMPSECRETID4e7f12";
inline constexpr char kTmpSecretKey[] = "MRKTMPSECRETKEY6a3b90";
inline constexpr char kSessionToken[] = "MRKSESSIONTOKEN1c5d7e";
// An upload signing request's "sign", where a test supplies one (the real
// one is fresh RSA ciphertext every time).
inline constexpr char kUploadSign[] = "MRKUPLOADSIGN8f2a6b";
// What the one-click login and the WeChat login hand the page.
inline constexpr char kOneClickToken[] = "MRKONECLICKTOKEN3e9a1f";
inline constexpr char kWeChatCode[] = "MRKWECHATCODE5b1d8c";
// The push service's device token.
inline constexpr char kPushToken[] = "MRKPUSHTOKEN0f6e2d";

}  // namespace merolin::testing::markers
