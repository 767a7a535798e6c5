#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace merolin::platform {

// A settings file that is missing, unreadable or lacks a valid entry. The
// text names the file and the entry.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The settings of the build: every host, address and id the shell talks to,
// kept out of the code. Read from settings.json among the built-in files; a
// file given with --settings overrides single entries.
struct Settings {
  // network.pingUrl: answered with 200 to a HEAD when the internet works.
  std::string pingUrl{};
  // network.caBundle: certificate authorities for https (PEM); empty for the
  // system's store.
  std::string caBundle{};
  // contentHost.android / contentHost.ios: the page address the web view
  // answers from the content directory itself (http on a pseudo-host, and
  // the "hybrid" scheme).
  std::string androidContentAddress{};
  std::string iosContentAddress{};
  // upload.signingHostPre / upload.signingHostOnline: the signing service of
  // the pre-production and the production environments, as scheme, host and
  // port with no path.
  std::string uploadSigningHostPre{};
  std::string uploadSigningHostOnline{};
  // upload.publicKey: the signing service's RSA public key, the Base64 text of
  // its DER SubjectPublicKeyInfo.
  std::string uploadPublicKey{};
  // upload.storageEndpoint: the object storage's address, scheme, host and
  // port, with the "{bucket}" and "{region}" of each upload filled in.
  std::string uploadStorageEndpoint{};
  // synthesis.host: the speech-synthesis service, host and port; it is
  // reached over wss.
  std::string synthesisHost{};
  // synthesis.uid: the user id the synthesis requests name, 15 digits.
  std::string synthesisUid{};
  // recognition.host: the speech-recognition service, host and port, as its
  // connection addresses are signed; it is reached over wss.
  std::string recognitionHost{};
  // wechat.appId: the app's id with the messaging app, "wx" and 16
  // hexadecimal digits. wechat.universalLink: the app's https universal
  // link. Both optional: a build without the messaging app leaves them out
  // and they stay empty.
  std::string wechatAppId{};
  std::string wechatUniversalLink{};
  // android.applicationId: the app's package, whose BuildConfig carries the
  // build's channel. android.activityClass: the player's activity class,
  // dotted, whose static currentActivity is the running activity.
  // android.splashClass: the player's launch picture (getInstance, then
  // onHideSplash); an app without that class has no picture to hide.
  // android.userAgentClass: the web view's class whose static
  // getUserAgent(Context) gives the system's default user agent. Optional:
  // the app's own names stand when the file leaves them out.
  std::string androidApplicationId{"com.vantel.app"};
  std::string androidActivityClass{"com.vantel.app.MainActivity"};
  std::string androidSplashClass{"com.vantel.app.SplashScreen"};
  std::string androidUserAgentClass{"com.vantel.webview.WebViewUserAgent"};

  // Reads `builtIn`, then the entries of `overrides` over it, and checks
  // every entry. Throws SettingsError.
  static Settings Load(const std::filesystem::path& builtIn,
                       const std::optional<std::filesystem::path>& overrides = std::nullopt);

  // The settings in force. Throws SettingsError when none were installed.
  static const Settings& Current();
  static void Install(Settings settings);
};

}  // namespace merolin::platform
