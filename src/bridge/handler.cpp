/*
 * Collects handler registrations during static initialisation and turns them into a lookup table
 * when Instance is first called. A registration added after that call is not seen by that table.
 */
#include "bridge/handler.h"

#include <stdexcept>

#include "platform/runtime/main_thread.h"

namespace merolin::bridge {
namespace {

// Filled by static initialisers, before main, on one thread.
std::vector<HandlerRegistration>& Registrations() {
  // Created by whichever registration runs first, so the order of initialisation between source
  // files does not matter; it is never destroyed.
  static auto* registrations = new std::vector<HandlerRegistration>();
  return *registrations;
}

}  // namespace

// Only a view of the name is stored, so its characters must outlive the registry, as a string
// literal does.
HandlerAttribute::HandlerAttribute(std::string_view name, HandlerFactory create) : name(name) {
  Registrations().push_back({name, create});
}

std::span<const HandlerRegistration> HandlerAttribute::All() { return Registrations(); }

Handler& Handler::Instance() {
  MEROLIN_ASSERT_MAIN_THREAD();
  static auto* registry = new Handler(HandlerAttribute::All());
  return *registry;
}

Handler::Handler(std::span<const HandlerRegistration> registrations) {
  for (const auto& registration : registrations) {
    // The slot is claimed before the factory runs, so a duplicate name creates no second handler.
    auto [slot, added] = handlers.try_emplace(std::string(registration.name));
    if (!added) {
      throw std::logic_error("two handlers for the bridge method " +
                             std::string(registration.name));
    }
    slot->second = registration.create();
  }
}

BaseHandler& Handler::Query(std::string_view method) const {
  MEROLIN_ASSERT_MAIN_THREAD();
  auto found = handlers.find(method);
  if (found == handlers.end()) throw std::runtime_error("还未实现的处理器" + std::string(method));
  return *found->second;
}

}  // namespace merolin::bridge
