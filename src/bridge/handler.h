#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/base_handler.h"

namespace merolin::bridge {

using HandlerFactory = std::unique_ptr<BaseHandler> (*)();

struct HandlerRegistration {
  std::string_view name;
  HandlerFactory create;
};

// Marks a class as the handler of one bridge method. Declared once beside
// each handler class, through MEROLIN_BRIDGE_HANDLER.
class HandlerAttribute {
 public:
  HandlerAttribute(std::string_view name, HandlerFactory create);
  const std::string_view name;

  // Every handler class of the program, in no particular order.
  static std::span<const HandlerRegistration> All();
};

// The registry: one long-lived handler per bridge method. Main thread only.
class Handler {
 public:
  // Built from every HandlerAttribute on first use.
  static Handler& Instance();

  // Refuses (logic error) a second handler under a name it already holds.
  explicit Handler(std::span<const HandlerRegistration> registrations);

  // Fails with "还未实现的处理器" followed by the method when none serves it.
  BaseHandler& Query(std::string_view method) const;

 private:
  std::map<std::string, std::unique_ptr<BaseHandler>, std::less<>> handlers;
};

}  // namespace merolin::bridge

// Registers Class as the handler of the bridge method Name (a string literal).
#define MEROLIN_BRIDGE_HANDLER(Class, Name)                            \
  static const ::merolin::bridge::HandlerAttribute Class##Attribute_ { \
    Name, []() -> std::unique_ptr<::merolin::bridge::BaseHandler> {    \
      return std::make_unique<Class>();                                \
    }                                                                  \
  }
