// A stand-in for the plugin library, for the shell's wrapper of it. Each
// start's answer stays owed until the test releases it, or until the next
// start or a stop delivers it first, as the real library does; a start
// without a root fails at once. Built once
// whole and once without each entry point. Single-threaded, like its tests.

#include <string>
#include <utility>

#include "quillon.h"

namespace {

quillon_server_result owed = nullptr;
std::string owedAnswer;
quillon_log_function boundLog = nullptr;
int binds = 0;

void AnswerOwed() {
  if (auto result = std::exchange(owed, nullptr)) result(owedAnswer.c_str());
}

}  // namespace

extern "C" {

#ifndef FAKE_WITHOUT_start_web_server
void start_web_server(const char* path, quillon_server_result result) {
  AnswerOwed();
  if (*path == '\0') {  // fails at once, on the caller's thread
    result("error: no root directory given");
    return;
  }
  owed = result;
  owedAnswer = std::string("http://127.0.0.1:1") + path;
}
#endif

#ifndef FAKE_WITHOUT_stop_web_server
void stop_web_server(void) { AnswerOwed(); }
#endif

#ifndef FAKE_WITHOUT_quillon_bind_log
void quillon_bind_log(quillon_log_function log) {
  boundLog = log;
  ++binds;
}
#endif

#ifndef FAKE_WITHOUT_un_zip
void un_zip(int32_t taskid, const char*, const char*, quillon_unzip_progress,
            quillon_unzip_success success, quillon_unzip_error) {
  success(taskid);
}
#endif

// What the test drives and reads.
void fake_answer_owed(void) { AnswerOwed(); }
int fake_binds(void) { return binds; }
void fake_log(const char* line) {
  if (boundLog) boundLog(line);
}

}  // extern "C"
