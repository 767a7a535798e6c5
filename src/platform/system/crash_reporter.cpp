#include "platform/system/crash_reporter.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "platform/paths.h"

namespace merolin::platform {
namespace {

std::string UtcNow() {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::time_t seconds = system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
  return text;
}

}  // namespace

CrashReporter& CrashReporter::Instance() {
  // Never destroyed: threads and exit-time handlers may still report.
  static auto* reporter = new CrashReporter(Paths::PersistentDataPath() / "crashreports");
  return *reporter;
}

CrashReporter::CrashReporter(std::filesystem::path dir) : dir_(std::move(dir)) {}

void CrashReporter::SetTag(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  auto found = tags_.find(key);
  if (found != tags_.end())
    found->second = value;
  else
    tags_.emplace(key, value);
}

std::optional<std::string> CrashReporter::Tag(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = tags_.find(key);
  if (found == tags_.end()) return std::nullopt;
  return found->second;
}

void CrashReporter::CaptureMessage(std::string_view message, LogLevel level) {
  Write("message", level, message);
}

void CrashReporter::CaptureException(std::exception_ptr error) {
  if (!error) return;
  Write("exception", LogLevel::Exception, DescribeException(error));
}

void CrashReporter::Write(std::string_view kind, LogLevel level, std::string_view message) {
  // The reporter is what runs when something already went wrong; it must
  // never add a second failure of its own.
  std::string failure;
  try {
    std::lock_guard lock(mutex_);
    nlohmann::ordered_json line;
    line["time"] = UtcNow();
    line["kind"] = kind;
    line["level"] = ToString(level);
    line["message"] = message;
    line["tags"] = nlohmann::ordered_json::object();
    for (const auto& [key, value] : tags_) line["tags"][key] = value;
    // Tags and messages come from anywhere, web pages included; bad UTF-8 is
    // replaced rather than allowed to throw.
    auto text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);

    // Opened on first use and again after a failure, so a directory that
    // becomes writable later gets the lines from then on.
    if (!file_.is_open()) {
      std::filesystem::create_directories(dir_);
      file_.clear();
      file_.open(dir_ / "events.jsonl", std::ios::app | std::ios::binary);
      if (!file_) throw std::runtime_error("cannot open " + (dir_ / "events.jsonl").string());
    }
    text += '\n';
    file_.write(text.data(), static_cast<std::streamsize>(text.size()));
    file_.flush();
    if (!file_) {
      file_.close();
      throw std::runtime_error("cannot write " + (dir_ / "events.jsonl").string());
    }
    return;
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown error";
  }

  try {
    {
      std::lock_guard lock(mutex_);
      if (warned_) return;
      warned_ = true;
    }
    AppLog::Warning("CrashReporter: cannot write events, dropping them: " + failure);
  } catch (...) {
  }
}

}  // namespace merolin::platform
