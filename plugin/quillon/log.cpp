#include "log.h"

#include <atomic>
#include <string>

#include "quillon.h"

namespace quillon {
namespace {

std::atomic<quillon_log_function> bound{nullptr};

}  // namespace

void Log(std::string_view line) {
  if (auto log = bound.load(std::memory_order_acquire)) log(std::string(line).c_str());
}

}  // namespace quillon

extern "C" void quillon_bind_log(quillon_log_function log) {
  quillon::bound.store(log, std::memory_order_release);
}
