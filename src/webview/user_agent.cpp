/*
 * Builds the user agent text from inputs gathered elsewhere, keeping no state of its own.
 * ComposeUserAgent picks the fields and their order by platform, with NetworkText supplying the
 * connection part. The joined text then goes through CommentText, which removes whatever could
 * break a header comment, and is wrapped in parentheses behind a leading product.
 */
#include "webview/user_agent.h"

#include "framework/general_number.h"

namespace merolin::webview {

using platform::NetworkReachability;
using platform::RuntimePlatform;
using ravix::GeneralNumber;

std::string NetworkText(NetworkReachability reachability) {
  switch (reachability) {
    case NetworkReachability::NotReachable:
      return "NetType:none";
    case NetworkReachability::ReachableViaLocalAreaNetwork:
      return "NetType:wifi";
    case NetworkReachability::ReachableViaCarrierDataNetwork:
      return "NetType:4G";
  }
  // Reached only by a value outside the three cases; the composed text then ends in a blank.
  return "";
}

std::string CommentText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Works byte by byte and never lengthens the text. "小米 (5)" becomes "__ _5_": one mark for each
  // three-byte character and one for each parenthesis. A continuation byte without a first byte
  // gets a mark of its own.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and miss the 0xC0 test below.
    auto byte = static_cast<unsigned char>(text[i]);
    bool kept = byte >= 0x20 && byte <= 0x7E && byte != '(' && byte != ')' && byte != '\\';
    out += kept ? static_cast<char>(byte) : '_';
    // The rest of a multi-byte character goes with its first byte.
    if (byte >= 0xC0) {
      while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

UserAgent ComposeUserAgent(const UserAgentInputs& in) {
  const std::string env = in.env.value_or("");
  // A build number of 0 is still written as "0"; only an absent one leaves "buildID:" bare.
  const std::string buildId = in.buildNum ? std::to_string(*in.buildNum) : "";
  const std::string battery = GeneralNumber(in.batteryLevel);
  const std::string net = NetworkText(in.reachability);
  const std::string& sign = in.appUASign;
  std::string composed;
  std::string prefix;
  switch (in.platform) {
    case RuntimePlatform::Android: {
      std::string metrics =
          "width:" + std::to_string(in.metrics.widthPixels) +
          " height:" + std::to_string(in.metrics.heightPixels) + " xdpi " +
          GeneralNumber(in.metrics.xdpi) + " ydpi " + GeneralNumber(in.metrics.ydpi) +
          " deviceType: " + std::string(ToString(in.deviceType)) +
          " SizeInInches:" + GeneralNumber(DeviceDiagonalSizeInInches(in.metrics)) +
          " aspectRatio:" + GeneralNumber(in.aspectRatio);
      composed = metrics + " " + std::string(UserAgentWord(in.deviceType)) + " " + in.deviceModel +
                 " " + in.deviceName + " " + in.operatingSystem + " " + in.processorType +
                 " battery:" + battery + " " + sign + " env:" + env + " channel:" + in.channel +
                 " buildID:" + buildId + " " + net;
      prefix = "Android Final UserAgent: ";
      break;
    }
    case RuntimePlatform::IPhonePlayer:
      // The channel is fixed here, so in.channel is not read. Outside review the empty marker
      // leaves two blanks, as in "buildID:12  NetType:wifi".
      composed = std::string(UserAgentWord(in.deviceType)) + " " + in.deviceModel + " " +
                 in.deviceName + " " + in.operatingSystem + " " + in.processorType +
                 " battery:" + battery + " " + sign + " env:" + env + " channel:appstore" +
                 " buildID:" + buildId + " " + (in.isInReview ? "inReview" : "") + " " + net;
      prefix = "iOS IPhonePlayer Final UserAgent: ";
      break;
    case RuntimePlatform::OSXPlayer:
    case RuntimePlatform::OSXEditor:
      composed = in.deviceModel + " " + in.deviceName + " " + in.operatingSystem + " " +
                 in.processorType + " battery:" + battery + " AppleWebKit/537.36 " + sign +
                 " env:" + env + " buildID:" + buildId + " " + net;
      prefix = in.platform == RuntimePlatform::OSXPlayer ? "iOS OSXPlayer Final UserAgent: "
                                                         : "iOS OSXEditor Final UserAgent: ";
      break;
    default:
      // Returns before a lead is added, so the text stays empty, the web view keeps its own agent
      // and the caller logs nothing.
      return {};
  }
  // The engines take a user agent only as products and comments: the device
  // text, full of ':' and ',', is one comment after a product.
  const std::string lead = in.defaultUserAgent.empty() ? kLeadProduct : in.defaultUserAgent;
  // Cleaning comes before wrapping, otherwise the enclosing parentheses would turn into '_' as
  // well. The lead is not cleaned, so a system agent keeps the comments it already has.
  return {lead + "(" + CommentText(composed) + ")", prefix};
}

}  // namespace merolin::webview
