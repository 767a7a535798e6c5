#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace merolin::platform {

// Persistent string values under string keys: one table in an SQLite database
// in WAL mode. A value set is committed before SetString returns, so it
// survives the process being killed right after. Main thread only.
//
// A store keeps its file locked while it is open (the data directory has one
// owner, see DataDirectoryLock): a second store on the same file, in this
// process or another, fails to open.
//
// Keys and values are arbitrary bytes. Failures (the file cannot be opened,
// the disk is full) throw std::runtime_error carrying SQLite's message.
class Preferences {
 public:
  // The app's store: <Paths::PersistentDataPath()>/preferences.sqlite3, opened
  // (directories created) on first use.
  static Preferences& Instance();

  explicit Preferences(const std::filesystem::path& file);
  ~Preferences();
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  // "" when the key was never set; HasKey tells that apart from a set "".
  std::string GetString(std::string_view key) const;
  void SetString(std::string_view key, std::string_view value);
  bool HasKey(std::string_view key) const;
  void DeleteKey(std::string_view key);
  void DeleteAll();

 private:
  struct Database;
  std::unique_ptr<Database> db_;
};

}  // namespace merolin::platform
