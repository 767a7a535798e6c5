/*
 * Percent-escapes text byte by byte and appends to the caller's string, so that FormBody can build
 * a whole body in one buffer.
 */
#include "net/form_encoding.h"

namespace ravix {
namespace {

void Escape(std::string_view text, FormEncoding encoding, std::string& out) {
  const bool platform = encoding == FormEncoding::PlatformText;
  const std::string_view kept = platform ? "()*-._~" : "-_.*";
  const char* digits = platform ? "0123456789abcdef" : "0123456789ABCDEF";
  for (char ch : text) {
    // Where char is signed, a byte such as 0xC3 would be negative and index outside digits; as
    // unsigned it gives C and 3.
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 kept.find(ch) != std::string_view::npos;
    if (plain) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0x0f];
    }
  }
}

}  // namespace

std::string FormEscape(std::string_view text, FormEncoding encoding) {
  std::string out;
  Escape(text, encoding, out);
  return out;
}

std::string FormBody(const std::map<std::string, std::string>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    // Even an empty name leaves "=" in the body, so a later pair still gets its separator.
    if (!body.empty()) body += '&';
    Escape(name, FormEncoding::WebRequest, body);
    body += '=';
    Escape(value, FormEncoding::WebRequest, body);
  }
  return body;
}

}  // namespace ravix
