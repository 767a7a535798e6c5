#pragma once

// Records that travel over the bridge as JSON. A record names its fields once,
// in written order, with MEROLIN_RECORD (or MEROLIN_RECORD_EXTENDS for a
// record that adds fields to another); reading and writing both walk that list.
//
// Reading is lenient: names match exactly, unknown fields are ignored, missing
// and null fields keep their defaults, and a value of another JSON type is
// converted only where the conversion is exact (numeric text to a number, a
// number to its decimal text, "true"/"false" to bool). Anything else fails the
// whole message with a JsonError that names the field but never its value.
//
// Writing is compact and byte-exact: fields in declared order, absent optional
// values as null, integers as numbers, floats in their shortest round-trip form
// with ".0" when integral.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace merolin::bridge {

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <class Owner, class Member>
struct JsonField {
  std::string_view name;
  Member Owner::*member;
};

template <class T>
concept JsonRecord = requires {
  T::JsonFields();
};

namespace json_detail {

using Json = nlohmann::json;

// Scalars.
void Read(const Json& value, std::string& out);
void Read(const Json& value, bool& out);
void Read(const Json& value, std::int32_t& out);
void Read(const Json& value, std::int64_t& out);
void Read(const Json& value, std::uint32_t& out);
void Read(const Json& value, float& out);
void Read(const Json& value, double& out);

void Write(std::string& out, std::string_view value);
void Write(std::string& out, bool value);
void Write(std::string& out, std::int32_t value);
void Write(std::string& out, std::int64_t value);
void Write(std::string& out, std::uint32_t value);
void Write(std::string& out, float value);
void Write(std::string& out, double value);

bool IsNull(const Json& value);
bool IsArray(const Json& value);
bool IsObject(const Json& value);
std::size_t Size(const Json& array);
const Json& At(const Json& array, std::size_t index);
// The member called `name` of an object, or null when it has none.
const Json* Find(const Json& object, std::string_view name);
[[noreturn]] void Fail(std::string_view what);
// Prefixes an error thrown while reading the field `name`.
[[noreturn]] void Rethrow(std::string_view name, const JsonError& inner);

// Declared before any is defined: each may hold any of the others.
template <JsonRecord T>
void Read(const Json& value, T& out);
template <JsonRecord T>
void Write(std::string& out, const T& value);
template <class T>
void Read(const Json& value, std::optional<T>& out);
template <class T>
void Read(const Json& value, std::vector<T>& out);
template <class T>
void Write(std::string& out, const std::optional<T>& value);
template <class T>
void Write(std::string& out, const std::vector<T>& values);

template <class T>
void Read(const Json& value, std::optional<T>& out) {
  if (IsNull(value)) return;
  T inner{};
  Read(value, inner);
  out = std::move(inner);
}

template <class T>
void Read(const Json& value, std::vector<T>& out) {
  if (!IsArray(value)) Fail("expected an array");
  std::vector<T> items(Size(value));
  for (std::size_t i = 0; i < items.size(); ++i) Read(At(value, i), items[i]);
  out = std::move(items);
}

template <class T>
void Write(std::string& out, const std::optional<T>& value) {
  if (value) {
    Write(out, *value);
  } else {
    out += "null";
  }
}

inline void Write(std::string& out, const std::string& value) {
  Write(out, std::string_view(value));
}

template <class T>
void Write(std::string& out, const std::vector<T>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    Write(out, values[i]);
  }
  out += ']';
}

template <JsonRecord T>
void Read(const Json& value, T& out) {
  if (!IsObject(value)) Fail("expected an object");
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              const Json* member = Find(value, field.name);
              if (!member || IsNull(*member)) return;
              try {
                Read(*member, out.*(field.member));
              } catch (const JsonError& inner) {
                Rethrow(field.name, inner);
              }
            }(),
            ...);
      },
      T::JsonFields());
}

template <JsonRecord T>
void Write(std::string& out, const T& value) {
  out += '{';
  bool first = true;
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              if (!first) out += ',';
              first = false;
              Write(out, field.name);
              out += ':';
              Write(out, value.*(field.member));
            }(),
            ...);
      },
      T::JsonFields());
  out += '}';
}

// Parses a whole message text; fails on invalid JSON, invalid UTF-8 and
// nesting deeper than the bridge accepts. The document stays valid until the
// next Parse on this thread: the dispatcher and then the handler read the same
// message, and the second read reuses the first parse.
const Json& Parse(std::string_view text);
// Whether `text` stays within the nesting the bridge accepts.
bool WithinNestingLimit(std::string_view text);
const Json& RequireObject(const Json& document);

}  // namespace json_detail

// Reads a record from a message text.
template <JsonRecord T>
T ParseRecord(std::string_view text) {
  T record{};
  json_detail::Read(json_detail::RequireObject(json_detail::Parse(text)), record);
  return record;
}

// Writes a record (or a list of records) as compact JSON text.
template <class T>
std::string WriteJson(const T& value) {
  std::string out;
  json_detail::Write(out, value);
  return out;
}

// The fields of `Type`, in written order: MEROLIN_RECORD(Type, a, b, c).
#define MEROLIN_RECORD(Type, ...)                              \
  static constexpr auto JsonFields() {                         \
    using Self = Type;                                         \
    return std::make_tuple(MEROLIN_JSON_FIELDS_(__VA_ARGS__)); \
  }

// A record that adds fields to `Base`: the base's fields come first.
#define MEROLIN_RECORD_EXTENDS(Type, Base, ...)                                                    \
  static constexpr auto JsonFields() {                                                             \
    using Self = Type;                                                                             \
    return std::tuple_cat(Base::JsonFields(), std::make_tuple(MEROLIN_JSON_FIELDS_(__VA_ARGS__))); \
  }

// One JsonField per name, up to twelve fields.
#define MEROLIN_JSON_FIELD_(name) \
  ::merolin::bridge::JsonField<Self, decltype(Self::name)> { #name, &Self::name }
#define MEROLIN_JSON_PICK_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, NAME, ...) NAME
#define MEROLIN_JSON_F1_(a) MEROLIN_JSON_FIELD_(a)
#define MEROLIN_JSON_F2_(a, ...) MEROLIN_JSON_FIELD_(a), MEROLIN_JSON_F1_(__VA_ARGS__)
#define MEROLIN_JSON_F3_(a, ...) MEROLIN_JSON_FIELD_(a), MEROLIN_JSON_F2_(__VA_ARGS__)
#define MEROLIN_JSON_F4_(a, ...) MEROLIN_JSON_FIELD_(a), MEROLIN_JSON_F3_(__VA_ARGS__)
#define MEROLIN_JSON_F5_(a, ...) MEROLIN_JSON_FIELD_(a), MEROLIN_JSON_F4_(__VA_ARGS__)
#define MEROLIN_JSON_F6_(a, ...) MEROLIN_JSON_FIELD_(a), MEROLIN_JSON_F5_(__VA_ARGS__)
#define MEROLIN_JSON_F7_(a, ...) MEROLIN_JSON_FIELD_(a), MEROLIN_JSON_F6_(__VA_ARGS__)
#define MEROLIN_JSON_F8_(a, ...) MEROLIN_JSON_FIELD_(a), MEROLIN_JSON_F7_(__VA_ARGS__)
#define MEROLIN_JSON_F9_(a, ...) MEROLIN_JSON_FIELD_(a), MEROLIN_JSON_F8_(__VA_ARGS__)
#define MEROLIN_JSON_F10_(a, ...) MEROLIN_JSON_FIELD_(a), MEROLIN_JSON_F9_(__VA_ARGS__)
#define MEROLIN_JSON_F11_(a, ...) MEROLIN_JSON_FIELD_(a), MEROLIN_JSON_F10_(__VA_ARGS__)
#define MEROLIN_JSON_F12_(a, ...) MEROLIN_JSON_FIELD_(a), MEROLIN_JSON_F11_(__VA_ARGS__)
#define MEROLIN_JSON_FIELDS_(...)                                                            \
  MEROLIN_JSON_PICK_(__VA_ARGS__, MEROLIN_JSON_F12_, MEROLIN_JSON_F11_, MEROLIN_JSON_F10_,   \
                     MEROLIN_JSON_F9_, MEROLIN_JSON_F8_, MEROLIN_JSON_F7_, MEROLIN_JSON_F6_, \
                     MEROLIN_JSON_F5_, MEROLIN_JSON_F4_, MEROLIN_JSON_F3_, MEROLIN_JSON_F2_, \
                     MEROLIN_JSON_F1_)                                                       \
  (__VA_ARGS__)

}  // namespace merolin::bridge
