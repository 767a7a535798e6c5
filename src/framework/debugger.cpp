/*
 * Forwards a message to the logger that LogManager supplies for the type, unless the switch stands
 * at Close. The check comes before the view is copied into a string, so closed logging copies no
 * text and builds no logger factory.
 */
#include "framework/debugger.h"

#include <string>

#include "framework/log_system.h"

namespace ravix {
namespace {

bool LogEnable() { return LogSystem::EnableType() != LogEnableType::Close; }

}  // namespace

void Debugger::Log(std::type_index _type, std::string_view _msg) {
  if (!LogEnable()) return;
  LogManager::GetLogger(_type)->Debug(std::string(_msg), nullptr, false);
}

void Debugger::Warning(std::type_index type, std::string_view msg) {
  if (!LogEnable()) return;
  LogManager::GetLogger(type)->Warn(std::string(msg), nullptr, false);
}

void Debugger::Error(std::type_index type, std::string_view msg, std::exception_ptr e) {
  if (!LogEnable()) return;
  LogManager::GetLogger(type)->Error(std::string(msg), std::move(e), false);
}

}  // namespace ravix
