// Small driver for timing the native plugin library from a shell script.
//
//   merolin-plugin-bench unzip ZIP DIR   extracts ZIP into DIR, prints the seconds taken and
//                                        the most threads the library ran at a progress report
//   merolin-plugin-bench serve ROOT      serves ROOT ("/" at the end), prints the base address,
//                                        runs until stdin closes or SIGTERM/SIGINT

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>

#include "quillon.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_cv;
bool g_done = false;
int g_error = 0;
std::string g_domain;

void OnLog(const char* line) { std::fprintf(stderr, "[quillon] %s\n", line); }

size_t ThreadsNow() {
  namespace fs = std::filesystem;
  return static_cast<size_t>(
      std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// The most threads this process had at any progress report.
std::atomic<size_t> g_most_threads{0};

void OnProgress(int32_t, int32_t) {
  const size_t now = ThreadsNow();
  for (size_t seen = g_most_threads.load();
       now > seen && !g_most_threads.compare_exchange_weak(seen, now);) {
  }
}

void OnSuccess(int32_t) {
  std::lock_guard lock(g_mutex);
  g_done = true;
  g_cv.notify_all();
}

void OnError(int32_t, int32_t error) {
  std::lock_guard lock(g_mutex);
  g_done = true;
  g_error = error;
  g_cv.notify_all();
}

void OnServerResult(const char* domain) {
  std::lock_guard lock(g_mutex);
  g_domain = domain != nullptr ? domain : "";
  g_done = true;
  g_cv.notify_all();
}

int RunUnzip(const char* zip, const char* dir) {
  const size_t idle = ThreadsNow();
  const auto start = std::chrono::steady_clock::now();
  un_zip(1, zip, dir, OnProgress, OnSuccess, OnError);
  {
    std::unique_lock lock(g_mutex);
    g_cv.wait(lock, [] { return g_done; });
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (g_error != 0) {
    std::fprintf(stderr, "un_zip failed with error %d\n", g_error);
    return 1;
  }
  const size_t most = g_most_threads.load();
  std::printf("%.6f %zu\n", elapsed.count(), most > idle ? most - idle : 0);
  std::fflush(stdout);
  return 0;
}

int RunServe(const char* root) {
  const size_t n = std::strlen(root);
  if (n == 0 || root[n - 1] != '/') {
    std::fprintf(stderr, "ROOT must end with '/'\n");
    return 2;
  }
  // Block the stop signals here so every thread the library starts inherits
  // the mask; this thread then waits for them through ppoll.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = [](int) {};
  sigaction(SIGTERM, &ignore, nullptr);
  sigaction(SIGINT, &ignore, nullptr);
  sigaction(SIGHUP, &ignore, nullptr);
  signal(SIGPIPE, SIG_IGN);

  start_web_server(root, OnServerResult);
  std::string domain;
  {
    std::unique_lock lock(g_mutex);
    if (!g_cv.wait_for(lock, std::chrono::seconds(10), [] { return g_done; })) {
      std::fprintf(stderr, "the server reported no address\n");
      stop_web_server();
      return 1;
    }
    domain = g_domain;
  }
  if (domain.empty()) {
    std::fprintf(stderr, "the server did not start\n");
    stop_web_server();
    return 1;
  }
  std::printf("%s\n", domain.c_str());
  std::fflush(stdout);

  sigset_t wait_mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &wait_mask);
  sigdelset(&wait_mask, SIGTERM);
  sigdelset(&wait_mask, SIGINT);
  sigdelset(&wait_mask, SIGHUP);
  for (;;) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int r = ppoll(&in, 1, nullptr, &wait_mask);
    if (r < 0) break;  // a stop signal (EINTR) or a poll failure
    if ((in.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) break;
    if ((in.revents & POLLIN) != 0) {
      char buffer[256];
      const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0) break;  // end of input
    }
  }
  stop_web_server();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  quillon_bind_log(OnLog);
  if (argc == 4 && std::strcmp(argv[1], "unzip") == 0) return RunUnzip(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "serve") == 0) return RunServe(argv[2]);
  std::fprintf(stderr,
               "usage: %s unzip ZIP DIR\n"
               "       %s serve ROOT/\n",
               argv[0], argv[0]);
  return 2;
}
