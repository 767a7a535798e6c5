/*
 * Holds the state shared by promises of every value type: the id counter and the optional set of
 * pending promises. The Promise template calls in here when it is built, settled and destroyed.
 */
#include "net/promise.h"

#include <unordered_set>

namespace ravix::promises {
namespace {

struct Registry {
  std::int32_t nextPromiseId = 0;
  bool tracking = false;
  std::unordered_set<const IPromiseInfo*> pending;
};

Registry& State() {
  // Allocated once and never freed, so a promise destroyed during program exit can still untrack
  // itself.
  static auto* registry = new Registry();
  return *registry;
}

}  // namespace

const char* ToString(PromiseState state) {
  switch (state) {
    case PromiseState::Pending:
      return "Pending";
    case PromiseState::Rejected:
      return "Rejected";
    case PromiseState::Resolved:
      return "Resolved";
  }
  return "Pending";
}

namespace detail {

std::int32_t NextId() { return ++State().nextPromiseId; }

void Track(const IPromiseInfo* promise) {
  if (State().tracking) State().pending.insert(promise);
}

// Runs even while tracking is off: a promise inserted earlier must not stay in the set as a
// dangling pointer.
void Untrack(const IPromiseInfo* promise) { State().pending.erase(promise); }

void ThrowSettled(const char* attempt, const char* canOnly, PromiseState state) {
  throw PromiseStateException(std::string("Attempt to ") + attempt +
                              " a promise that is already in state: " + ToString(state) +
                              ", a promise can only " + canOnly +
                              " when it is still in state: Pending");
}

}  // namespace detail

// Promises created before tracking was enabled are not added later, so PendingCount leaves them
// out.
void PromiseTracking::Enable(bool enabled) { State().tracking = enabled; }
bool PromiseTracking::Enabled() { return State().tracking; }
std::size_t PromiseTracking::PendingCount() { return State().pending.size(); }

}  // namespace ravix::promises
