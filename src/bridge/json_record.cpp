/*
 * Converts between JSON text and the scalar values of bridge records, and holds the parser the
 * record templates start from. A message goes through Parse, which refuses deep nesting and keeps
 * the last document per thread, then RequireObject, then Find and a Read overload for each
 * declared field. The Read overloads convert or throw JsonError through Fail; the Write overloads
 * append to the caller's string, so a record is built up in one buffer.
 */
#include "bridge/json_record.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace merolin::bridge::json_detail {
namespace {

// Deeper documents are refused before parsing: no page needs them, and the
// parsed tree is walked recursively.
constexpr int kMaxDepth = 512;

}  // namespace

// Counts open brackets in one pass, without recursion. Brackets inside strings do not count, so
// the scan tracks quotes and backslashes: in "a\"[" the escaped quote does not end the string and
// the bracket is skipped. It checks depth only; unbalanced text can pass and is left to the parser
// to reject.
bool WithinNestingLimit(std::string_view text) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxDepth) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

namespace {

const char* TypeName(const Json& value) { return value.type_name(); }

// Numeric text sent where a number is expected, when all of it is the number.
template <class Number>
Number ParseNumericText(const Json& value, std::string_view what) {
  // from_chars takes no leading space or plus sign, and the end check refuses trailing text: "12"
  // gives 12, while " 12", "+12" and "12px" fail. Digits beyond the type's range set an error, so
  // nothing is clamped.
  const auto& text = value.get_ref<const std::string&>();
  Number parsed{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) Fail(what);
  return parsed;
}

template <class Int>
Int ReadInteger(const Json& value) {
  constexpr auto kMin = std::numeric_limits<Int>::min();
  constexpr auto kMax = std::numeric_limits<Int>::max();
  if (value.is_number_integer()) {
    // Integers above the int64 range are held as unsigned, so they are compared unsigned; read as
    // signed, 18446744073709551615 would turn into -1 and pass as an int32.
    if (value.is_number_unsigned()) {
      auto u = value.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(kMax)) return static_cast<Int>(u);
    } else {
      auto i = value.get<std::int64_t>();
      if (i >= kMin && i <= kMax) return static_cast<Int>(i);
    }
    Fail("integer out of range");
  }
  if (value.is_number_float()) {
    // A fraction is refused rather than cut off: 3.0 is read as 3, and 3.5 fails.
    double d = value.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && d >= static_cast<double>(kMin) &&
        d <= static_cast<double>(kMax)) {
      return static_cast<Int>(d);
    }
    Fail("expected a whole number");
  }
  if (value.is_string()) return ParseNumericText<Int>(value, "text is not a whole number");
  Fail(std::string("cannot read ") + TypeName(value) + " as a whole number");
}

template <class Float>
Float ReadFloating(const Json& value) {
  if (value.is_number()) {
    // The parser holds every number as a finite double; a float field can be
    // too narrow for it (converting would give infinity, or worse).
    const auto number = value.get<double>();
    if (std::fabs(number) > static_cast<double>(std::numeric_limits<Float>::max())) {
      Fail("number out of range");
    }
    return static_cast<Float>(number);
  }
  if (value.is_string()) return ParseNumericText<Float>(value, "text is not a number");
  Fail(std::string("cannot read ") + TypeName(value) + " as a number");
}

template <class Float>
void WriteFloating(std::string& out, Float value) {
  // Not a JSON number: written as null rather than as text no page can parse.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  Float magnitude = std::fabs(value);
  // Fixed notation covers zero and magnitudes from 1e-5 up to but not including 1e15, which keeps
  // the text well within the buffer. Without a precision, to_chars writes the fewest digits that
  // read back to the same value.
  auto format = (magnitude != 0 && (magnitude < Float(1e-5) || magnitude >= Float(1e15)))
                    ? std::chars_format::scientific
                    : std::chars_format::fixed;
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  out += text;
  // Keeps integral values recognizable as floats: 2 is written 2.0, while 1e+20 already has an
  // exponent and stays as it is.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

template <class Int>
void WriteInteger(std::string& out, Int value) {
  // Room for the longest 64-bit values, 20 characters with the sign.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

void Fail(std::string_view what) { throw JsonError(std::string(what)); }

// Each enclosing record adds its own prefix as the error passes outward, so a bad b inside a reads
// field 'a': field 'b': and then the reason.
void Rethrow(std::string_view name, const JsonError& inner) {
  throw JsonError("field '" + std::string(name) + "': " + inner.what());
}

bool IsNull(const Json& value) { return value.is_null(); }
bool IsArray(const Json& value) { return value.is_array(); }
bool IsObject(const Json& value) { return value.is_object(); }
std::size_t Size(const Json& array) { return array.size(); }
const Json& At(const Json& array, std::size_t index) { return array[index]; }

// The pointer leads into the parsed document, so it lasts only as long as that document does.
const Json* Find(const Json& object, std::string_view name) {
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

void Read(const Json& value, std::string& out) {
  if (value.is_string()) {
    out = value.get<std::string>();
  } else if (value.is_number_integer() || value.is_number_float()) {
    // A number sent where text is expected keeps its exact decimal text.
    std::string text;
    // is_number_integer is also true for unsigned values, so the unsigned test comes first;
    // otherwise the largest ones would be written as negative.
    if (value.is_number_unsigned()) {
      WriteInteger(text, value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
      WriteInteger(text, value.get<std::int64_t>());
    } else {
      char buffer[64];
      // Shortest text that reads back to the same double: 1.50 gives 1.5 and 2.0 gives 2.
      auto result = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>());
      text.assign(buffer, result.ptr);
    }
    out = std::move(text);
  } else {
    Fail(std::string("cannot read ") + TypeName(value) + " as text");
  }
}

// Only the exact lower-case words convert; "True", 1 and 0 fail.
void Read(const Json& value, bool& out) {
  if (value.is_boolean()) {
    out = value.get<bool>();
  } else if (value.is_string() && value.get_ref<const std::string&>() == "true") {
    out = true;
  } else if (value.is_string() && value.get_ref<const std::string&>() == "false") {
    out = false;
  } else {
    Fail(std::string("cannot read ") + TypeName(value) + " as true or false");
  }
}

void Read(const Json& value, std::int32_t& out) { out = ReadInteger<std::int32_t>(value); }
void Read(const Json& value, std::int64_t& out) { out = ReadInteger<std::int64_t>(value); }
void Read(const Json& value, std::uint32_t& out) { out = ReadInteger<std::uint32_t>(value); }
void Read(const Json& value, float& out) { out = ReadFloating<float>(value); }
void Read(const Json& value, double& out) { out = ReadFloating<double>(value); }

void Write(std::string& out, std::string_view value) {
  out += '"';
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto c = static_cast<unsigned char>(value[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else if (c == 0xe2 && i + 2 < value.size() &&
                   static_cast<unsigned char>(value[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(value[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(value[i + 2]) == 0xa9)) {
          // U+2028 and U+2029 end a line in JavaScript source.
          out += static_cast<unsigned char>(value[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
          // With the loop's own step this passes all three bytes of the character.
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void Write(std::string& out, bool value) { out += value ? "true" : "false"; }
void Write(std::string& out, std::int32_t value) { WriteInteger(out, value); }
void Write(std::string& out, std::int64_t value) { WriteInteger(out, value); }
void Write(std::string& out, std::uint32_t value) { WriteInteger(out, value); }
void Write(std::string& out, float value) { WriteFloating(out, value); }
void Write(std::string& out, double value) { WriteFloating(out, value); }

const Json& Parse(std::string_view text) {
  thread_local std::string lastText;
  thread_local Json lastDocument;
  thread_local bool lastValid = false;
  if (lastValid && text == lastText) return lastDocument;
  // Cleared before the work starts: if a step throws after the document was replaced but before
  // its text was stored, the old text must not be matched with the new document.
  lastValid = false;
  if (!WithinNestingLimit(text)) Fail("JSON nested deeper than 512 levels");
  try {
    lastDocument = Json::parse(text);
  } catch (const Json::parse_error& error) {
    // The parser's text can quote part of the message; keep only where it broke.
    throw JsonError("not valid JSON (byte " + std::to_string(error.byte) + ")");
  } catch (const Json::out_of_range&) {
    // Valid JSON, but a number beyond any double ("1e400"): nothing can hold it.
    throw JsonError("not valid JSON (a number out of range)");
  }
  lastText.assign(text);
  lastValid = true;
  return lastDocument;
}

const Json& RequireObject(const Json& document) {
  if (!document.is_object()) Fail("the message is not a JSON object");
  return document;
}

}  // namespace merolin::bridge::json_detail
