/*
 * Finds a logger for a type through one adapter, built at the first request from the configuration
 * reader and then reused until Reset. The enable switch is separate state under its own lock, and
 * GetLogger does not consult it, so callers must check it themselves. Both states are allocated
 * once and never freed, which keeps them usable while static objects are destroyed.
 */
#include "framework/log_system.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <vector>

namespace ravix {
namespace {

struct SwitchState {
  std::shared_mutex cacheLock;
  LogEnableType enableType = LogEnableType::UseEngineAPI;
};

SwitchState& Switch() {
  static auto* state = new SwitchState();
  return *state;
}

struct ManagerState {
  ManagerState() : _configurationReader(std::make_shared<DefaultConfigurationReader>()) {}
  std::mutex _loadLock;
  std::shared_ptr<IConfigurationReader> _configurationReader;
  // Read without the lock; every adapter ever built stays alive in `built`,
  // so a reader never holds one that a Reset has freed.
  std::atomic<ILoggerFactoryAdapter*> _adapter{nullptr};
  std::vector<std::shared_ptr<ILoggerFactoryAdapter>> built;
};

ManagerState& Manager() {
  static auto* state = new ManagerState();
  return *state;
}

std::shared_ptr<ILoggerFactoryAdapter> BuildAdapter(IConfigurationReader& reader) {
  std::any section = reader.GetSection("common/logging");
  // The cast needs the exact type: an empty section, a shared pointer declared for a derived
  // adapter or a null pointer all end in the no-op adapter.
  if (auto* adapter = std::any_cast<std::shared_ptr<ILoggerFactoryAdapter>>(&section);
      adapter && *adapter) {
    return *adapter;
  }
  return std::make_shared<NoOpLoggerFactoryAdapter>();
}

}  // namespace

LogEnableType LogSystem::EnableType() {
  auto& state = Switch();
  std::shared_lock lock(state.cacheLock);
  return state.enableType;
}

void LogSystem::SetEnableType(LogEnableType type) {
  auto& state = Switch();
  std::unique_lock lock(state.cacheLock);
  state.enableType = type;
}

std::shared_ptr<ILog> NoOpLoggerFactoryAdapter::GetLogger(std::type_index) {
  static const auto logger = std::make_shared<NoOpLogger>();
  return logger;
}

ILoggerFactoryAdapter& LogManager::Adapter() {
  auto& state = Manager();
  if (auto* adapter = state._adapter.load(std::memory_order_acquire)) return *adapter;
  std::lock_guard lock(state._loadLock);
  // Checked again under the lock, as another thread may have built the adapter while this one
  // waited; without it a second would be built.
  if (auto* adapter = state._adapter.load(std::memory_order_acquire)) return *adapter;
  // The reader runs with _loadLock held, so its GetSection must not call back into LogManager. If
  // it throws, nothing is stored and the next request tries again.
  state.built.push_back(BuildAdapter(*state._configurationReader));
  auto* adapter = state.built.back().get();
  state._adapter.store(adapter, std::memory_order_release);
  return *adapter;
}

std::shared_ptr<ILog> LogManager::GetLogger(std::type_index type) {
  return Adapter().GetLogger(type);
}

std::shared_ptr<IConfigurationReader> LogManager::ConfigurationReader() {
  auto& state = Manager();
  std::lock_guard lock(state._loadLock);
  return state._configurationReader;
}

void LogManager::Reset() { Reset(std::make_shared<DefaultConfigurationReader>()); }

void LogManager::Reset(std::shared_ptr<IConfigurationReader> reader) {
  if (!reader) throw std::invalid_argument("reader");
  auto& state = Manager();
  std::lock_guard lock(state._loadLock);
  state._configurationReader = std::move(reader);
  state._adapter.store(nullptr, std::memory_order_release);
}

}  // namespace ravix
