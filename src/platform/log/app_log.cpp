#include "platform/log/app_log.h"

#include <fcntl.h>
#include <sched.h>
#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/log/console_stream.h"
#include "platform/type_name.h"

namespace merolin::platform {
namespace {

spdlog::level::level_enum ToSpd(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return spdlog::level::debug;
    case LogLevel::Info:
      return spdlog::level::info;
    case LogLevel::Warning:
      return spdlog::level::warn;
    case LogLevel::Error:
      return spdlog::level::err;
    case LogLevel::Exception:
      return spdlog::level::critical;
  }
  return spdlog::level::info;
}

LogLevel FromSpd(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return LogLevel::Debug;
    case spdlog::level::warn:
      return LogLevel::Warning;
    case spdlog::level::err:
      return LogLevel::Error;
    case spdlog::level::critical:
      return LogLevel::Exception;
    default:
      return LogLevel::Info;
  }
}

// spdlog's own level words ("warn", "critical") are not ours.
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    auto text = ToString(FromSpd(msg.level));
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

std::unique_ptr<spdlog::formatter> MakeFormatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<LevelFlag>('*').set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%*] [%t] %v");
  return formatter;
}

// Lines for stderr go through its console, which keeps them apart from the
// headless loading bar.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    ConsoleStream::Stderr()->WriteLines(std::string_view(line.data(), line.size()));
  }
  void flush_() override {}
};

// Lines waiting for the log thread. A burst that fills the queue makes its
// writers wait: no line is ever dropped.
constexpr std::size_t kQueuedLines = 1024;

// How long the log thread lets a burst gather once woken. Waking it costs
// the caller a system call and a switch on another processor, which per
// line was most of what a bridge message cost the main thread; one wake
// per burst writes the same lines a few milliseconds later.
constexpr auto kGather = std::chrono::milliseconds(5);

// The log thread is woken once per burst. As a batch thread it never
// preempts the thread that woke it, which would make a logging frame pay for
// the writing after all; it still gets its share of the processor.
void WriterStarts() {
  sched_param unused{};
  sched_setscheduler(0, SCHED_BATCH, &unused);
}

// The logger's one sink: copies each line (its time and thread id kept)
// for the log thread, which formats and writes them to `out` in the order
// they were logged.
class QueueSink final : public spdlog::sinks::sink {
 public:
  explicit QueueSink(std::shared_ptr<spdlog::sinks::sink> out)
      : out_(std::move(out)), writer_([this] { Write(); }) {}

  void log(const spdlog::details::log_msg& msg) override {
    std::unique_lock lock(mutex_);
    if (pending_.size() >= kQueuedLines) {
      ++waitingForRoom_;
      room_.wait(lock, [&] { return pending_.size() < kQueuedLines; });
      --waitingForRoom_;
    }
    pending_.emplace_back(msg);
    // The log thread waits for a first line, or gathers and needs no call.
    if (pending_.size() == 1 || pending_.size() == kQueuedLines) wake_.notify_one();
  }

  // Returns once every line queued before is written and flushed.
  void flush() override {
    std::unique_lock lock(mutex_);
    auto flush = ++flushesAsked_;
    wake_.notify_one();
    flushed_.wait(lock, [&] { return flushesDone_ >= flush; });
  }

  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  bool Urgent() const { return flushesAsked_ > flushesDone_ || pending_.size() >= kQueuedLines; }

  [[noreturn]] void Write() {
    WriterStarts();
    std::vector<spdlog::details::log_msg_buffer> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !pending_.empty() || Urgent(); });
      wake_.wait_for(lock, kGather, [&] { return Urgent(); });
      batch.swap(pending_);
      auto flush = flushesAsked_;
      if (waitingForRoom_ > 0) room_.notify_all();
      lock.unlock();
      for (const auto& msg : batch) out_->log(msg);
      batch.clear();
      if (flush > flushesDone_) out_->flush();
      lock.lock();
      if (flush > flushesDone_) {
        flushesDone_ = flush;
        flushed_.notify_all();
      }
    }
  }

  std::shared_ptr<spdlog::sinks::sink> out_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable room_;
  std::condition_variable flushed_;
  std::vector<spdlog::details::log_msg_buffer> pending_;
  std::size_t waitingForRoom_ = 0;
  std::uint64_t flushesAsked_ = 0;
  std::uint64_t flushesDone_ = 0;
  // Never joined: the log lives as long as the process.
  std::thread writer_;
};

// Formatting and writing happen on one log thread, in the order the lines
// were logged; the caller only queues a copy. Captures for tests are fed at
// once, on the caller's thread.
struct LogState {
  LogState()
      : sinks(std::make_shared<spdlog::sinks::dist_sink_mt>()),
        stderrSink(std::make_shared<ConsoleSink>()),
        queue(std::make_shared<QueueSink>(sinks)),
        logger("merolin", queue),
        captures(std::make_shared<spdlog::sinks::dist_sink_mt>()),
        captureLogger("merolin-capture", captures) {
    stderrSink->set_formatter(MakeFormatter());
    stderrSink->set_level(ToSpd(kDefaultStderrLevel));
    sinks->add_sink(stderrSink);
    logger.set_level(spdlog::level::debug);
    captureLogger.set_level(spdlog::level::debug);
  }
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks;
  std::shared_ptr<ConsoleSink> stderrSink;
  std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> fileSink;
  std::mutex fileMutex;
  // The lowest level a sink of the log thread takes; lines below it are not
  // queued at all.
  std::atomic<LogLevel> queuedFrom{kDefaultStderrLevel};
  std::shared_ptr<QueueSink> queue;
  spdlog::logger logger;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> captures;
  spdlog::logger captureLogger;
};

// Never destroyed: tasks and threads may still log while statics are torn
// down. What is queued when the process exits is written first.
LogState& State() {
  static auto* state = [] {
    auto* created = new LogState();
    std::atexit([] { AppLog::Flush(); });
    return created;
  }();
  return *state;
}

// Characters of a value that an abbreviation keeps.
constexpr std::size_t kAbbreviatedChars = 4;

bool ContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The log and its rotations hold what the app did for its user: created
// owner-only before spdlog opens them, and narrowed if an older run left
// them wider.
void CreateOwnerOnly(const spdlog::filename_t& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  ::close(fd);
}

void AppendDescription(std::string& out, std::exception_ptr error);

void AppendDescription(std::string& out, const std::exception& error) {
  out += DemangledName(typeid(error));
  out += ": ";
  out += error.what();
  if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
      nested && nested->nested_ptr()) {
    out += "\n ---> ";
    AppendDescription(out, nested->nested_ptr());
  }
}

void AppendDescription(std::string& out, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    AppendDescription(out, e);
  } catch (...) {
    out += "unknown exception";
  }
}

}  // namespace

std::string_view ToString(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return "debug";
    case LogLevel::Info:
      return "info";
    case LogLevel::Warning:
      return "warning";
    case LogLevel::Error:
      return "error";
    case LogLevel::Exception:
      return "exception";
  }
  return "info";
}

std::optional<LogLevel> ParseLogLevel(std::string_view name) {
  for (auto level : {LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error}) {
    if (name == ToString(level)) return level;
  }
  return std::nullopt;
}

std::string DescribeException(std::exception_ptr error) {
  std::string out;
  if (error) AppendDescription(out, error);
  return out;
}

std::string DescribeException(const std::exception& error) {
  std::string out;
  AppendDescription(out, error);
  return out;
}

void AppLog::Write(LogLevel level, std::string_view text) {
  auto& state = State();
  state.captureLogger.log(ToSpd(level), text);
  if (level >= state.queuedFrom.load(std::memory_order_relaxed)) {
    state.logger.log(ToSpd(level), text);
  }
  // An error may be the last thing the process says: it is written before
  // the caller goes on.
  if (level >= LogLevel::Error) Flush();
}

void AppLog::Flush() { State().queue->flush(); }

void AppLog::Debug(std::string_view text) { Write(LogLevel::Debug, text); }
void AppLog::Info(std::string_view text) { Write(LogLevel::Info, text); }
void AppLog::Warning(std::string_view text) { Write(LogLevel::Warning, text); }
void AppLog::Error(std::string_view text) { Write(LogLevel::Error, text); }
void AppLog::Exception(std::exception_ptr error) {
  Write(LogLevel::Exception, DescribeException(error));
}
void AppLog::Exception(const std::exception& error) {
  Write(LogLevel::Exception, DescribeException(error));
}

std::string AppLog::Abbreviated(std::string_view value) {
  std::size_t chars = 0;
  std::size_t cut = value.size();
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (ContinuationByte(value[i])) continue;
    if (chars == kAbbreviatedChars) cut = i;
    ++chars;
  }
  if (chars <= kAbbreviatedChars) cut = value.size();
  return std::string(value.substr(0, cut)) + "…(" + std::to_string(chars) + " chars)";
}

void AppLog::EnableFile(const std::filesystem::path& persistentDir) {
  auto& state = State();
  // Lines logged before belong to the files they were logged for.
  Flush();
  std::lock_guard lock(state.fileMutex);
  if (state.fileSink) state.sinks->remove_sink(state.fileSink);
  auto dir = persistentDir / "logs";
  std::filesystem::create_directories(dir);
  constexpr std::size_t kRotations = 3;
  auto file = (dir / "merolin.log").string();
  // Rotation renames, which keeps the mode; only older runs' files need it.
  for (std::size_t i = 1; i <= kRotations; ++i) {
    std::error_code ignored;
    std::filesystem::permissions(
        spdlog::sinks::rotating_file_sink_mt::calc_filename(file, i),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ignored);
  }
  spdlog::file_event_handlers events;
  events.before_open = CreateOwnerOnly;
  state.fileSink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
      file, 5 * 1024 * 1024, kRotations, false, events);
  state.fileSink->set_formatter(MakeFormatter());
  state.sinks->add_sink(state.fileSink);
  state.queuedFrom = LogLevel::Debug;
}

void AppLog::SetStderrLevel(LogLevel level) {
  // Lines logged before are shown by the level they were logged under.
  Flush();
  auto& state = State();
  std::lock_guard lock(state.fileMutex);
  state.stderrSink->set_level(ToSpd(level));
  state.queuedFrom = state.fileSink ? LogLevel::Debug : level;
}

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogEntry> Entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    entries_.push_back({FromSpd(msg.level), std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LogEntry> entries_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { State().captures->add_sink(sink_); }

LogCapture::~LogCapture() { State().captures->remove_sink(sink_); }

std::vector<LogEntry> LogCapture::Entries() const { return sink_->Entries(); }

std::size_t LogCapture::Count(LogLevel level, std::string_view fragment) const {
  std::size_t count = 0;
  for (const auto& entry : sink_->Entries()) {
    if (entry.level == level && entry.text.find(fragment) != std::string::npos) ++count;
  }
  return count;
}

}  // namespace merolin::platform
