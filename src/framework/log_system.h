#pragma once

#include <any>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <typeindex>

namespace ravix {

enum class LogEnableType : int32_t { UseEngineAPI = 0, OnlyWrite = 1, Close = 2 };

// The global switch of the logging facade.
class LogSystem {
 public:
  static LogEnableType EnableType();
  static void SetEnableType(LogEnableType type);
};

class ILog {
 public:
  virtual ~ILog() = default;
  virtual void Debug(const std::string& message, std::exception_ptr exception, bool writeOnly) = 0;
  virtual void Warn(const std::string& message, std::exception_ptr exception, bool writeOnly) = 0;
  virtual void Error(const std::string& message, std::exception_ptr exception, bool writeOnly) = 0;
};

class ILoggerFactoryAdapter {
 public:
  virtual ~ILoggerFactoryAdapter() = default;
  virtual std::shared_ptr<ILog> GetLogger(std::type_index type) = 0;
};

class NoOpLogger final : public ILog {
 public:
  void Debug(const std::string&, std::exception_ptr, bool) override {}
  void Warn(const std::string&, std::exception_ptr, bool) override {}
  void Error(const std::string&, std::exception_ptr, bool) override {}
};

// Hands the one shared no-op logger to every category.
class NoOpLoggerFactoryAdapter final : public ILoggerFactoryAdapter {
 public:
  std::shared_ptr<ILog> GetLogger(std::type_index type) override;
};

class IConfigurationReader {
 public:
  virtual ~IConfigurationReader() = default;
  // Empty when the section does not exist.
  virtual std::any GetSection(const std::string& sectionName) = 0;
};

class DefaultConfigurationReader final : public IConfigurationReader {
 public:
  std::any GetSection(const std::string&) override { return {}; }
};

// Builds the logger factory once, from the section "common/logging" of the
// configuration reader (a std::shared_ptr<ILoggerFactoryAdapter> there is
// used as the factory), falling back to the no-op factory.
class LogManager {
 public:
  static std::shared_ptr<ILog> GetLogger(std::type_index type);
  template <class T>
  static std::shared_ptr<ILog> GetLogger() {
    return GetLogger(typeid(T));
  }
  // Valid for the rest of the process.
  static ILoggerFactoryAdapter& Adapter();
  static std::shared_ptr<IConfigurationReader> ConfigurationReader();
  static void Reset();
  // Installs `reader` (null is an invalid argument) and drops the current
  // factory, so the next request builds a new one.
  static void Reset(std::shared_ptr<IConfigurationReader> reader);
};

}  // namespace ravix
