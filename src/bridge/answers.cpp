/*
 * Builds the JavaScript text the shell evaluates in the page, by string concatenation alone.
 * Answers start from Callee, which names a page function after the method and call id; events test
 * that their fixed-name function exists before calling it. Free text enters a script through
 * QuotedText or JsonStringLiteral, so that it stays inside one string literal. Nothing here keeps
 * state or evaluates a script.
 */
#include "bridge/answers.h"

namespace merolin::bridge {
namespace {

// Method "NativeGetVersion" with id 7 gives window.NativeGetVersion7. The method goes in
// unescaped, so it must be a plain identifier.
std::string Callee(std::string_view method, std::int32_t id) {
  std::string callee = "window.";
  callee += method;
  callee += std::to_string(id);
  return callee;
}

// "if(window.<name>)window.<name>(" — the guard every event starts with.
std::string Guarded(std::string_view name) {
  std::string script = "if(window.";
  script += name;
  script += ")window.";
  script += name;
  script += '(';
  return script;
}

// Guarded ends with the open parenthesis; this adds the quoted argument and closes the call.
std::string GuardedQuoted(std::string_view name, std::string_view text) {
  return Guarded(name) + '"' + QuotedText(text) + "\")";
}

}  // namespace

std::string JsonStringLiteral(std::string_view text) {
  std::string literal;
  literal.reserve(text.size() + 2);
  json_detail::Write(literal, text);
  return literal;
}

// One pass over the input, so a backslash added by an escape is not escaped again. Single quotes
// pass through unchanged, so the result fits only between double quotes.
std::string QuotedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8; older JavaScript engines end a
        // string literal at them. The bound keeps a sequence cut off at the end of the text from
        // being read past it.
        if (c == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
            (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
          out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += c;
        }
    }
  }
  return out;
}

namespace answers {

// The record {"code":200} for call 3 of NativePlayAudio becomes
// window.NativePlayAudio3("{\"code\":200}"): the page receives a string, which it still has to
// parse.
std::string RecordJson(std::string_view method, std::int32_t id, std::string_view recordJson) {
  return Callee(method, id) + '(' + JsonStringLiteral(recordJson) + ')';
}

std::string Boolean(std::string_view method, std::int32_t id, bool value) {
  return Callee(method, id) + (value ? "(true)" : "(false)");
}

std::string Text(std::string_view method, std::int32_t id, std::string_view text) {
  return Callee(method, id) + "(\"" + QuotedText(text) + "\")";
}

std::string EmptyText(std::string_view method, std::int32_t id) {
  return Callee(method, id) + "('')";
}

// Tests the page function first, unlike the other answers, so a page that defined none for this id
// gets no script error.
std::string Acknowledgement(std::string_view method, std::int32_t id) {
  auto callee = Callee(method, id);
  return "if(" + callee + ')' + callee + "()";
}

}  // namespace answers

namespace events {

std::string NativePause() { return "if(window.NativePause)window.NativePause()"; }

std::string NativeResume() { return "if(window.NativeResume)window.NativeResume()"; }

// Only the token is quoted: "ab", 1, 2 and true give the arguments ("ab",1,2,true).
std::string NativePushTokenUpdate(std::string_view token, std::int32_t tokenType,
                                  std::int32_t systemType, bool tokenChanged) {
  return Guarded("NativePushTokenUpdate") + '"' + QuotedText(token) + "\"," +
         std::to_string(tokenType) + ',' + std::to_string(systemType) + ',' +
         (tokenChanged ? "true" : "false") + ')';
}

std::string NativePushNavigator(std::string_view payload) {
  return GuardedQuoted("NativePushNavigator", payload);
}

std::string DeepLinkActivated(std::string_view link) {
  return GuardedQuoted("DeepLinkActivated", link);
}

std::string NativeRoutePush(std::string_view url, std::string_view backUrl) {
  return Guarded("NativeRoutePush") + "\"/login?url=" + QuotedText(url) +
         "&backUrl=" + QuotedText(backUrl) + "\")";
}

std::string NativeRouteReplace(std::string_view backUrl) {
  return GuardedQuoted("NativeRouteReplace", backUrl);
}

std::string NativeMouthType(std::string_view shapesJson) {
  return Guarded("NativeMouthType") + JsonStringLiteral(shapesJson) + ')';
}

std::string NativeMouthTypeReset() {
  return "if(window.NativeMouthType)window.NativeMouthType(\"[]\")";
}

// The page function is NativeRecordAsrContent, without the Json of this function's name.
std::string NativeRecordAsrContentJson(std::string_view contentJson) {
  return Guarded("NativeRecordAsrContent") + JsonStringLiteral(contentJson) + ')';
}

}  // namespace events
}  // namespace merolin::bridge
