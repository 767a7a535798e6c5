#pragma once

#include <map>
#include <string>
#include <string_view>

namespace ravix {

// The two form encodings of the text the shell sends. Both keep ASCII letters
// and digits, write a blank as "+" and every other byte of the UTF-8 text as
// "%" and two hex digits; they differ in the marks they keep and the case of
// the digits, as their readers expect.
enum class FormEncoding {
  // The web request layer's, for form bodies and query values: - _ . * kept,
  // upper-case digits.
  WebRequest,
  // The phone platform's text encoder's, for pushed messages: ( ) * - . _ ~
  // kept, lower-case digits.
  PlatformText,
};

std::string FormEscape(std::string_view text, FormEncoding encoding);

// The fields as "name=value" pairs joined by "&", both sides escaped the web
// request layer's way, in the map's order.
std::string FormBody(const std::map<std::string, std::string>& fields);

}  // namespace ravix
