#include "platform/prefs/preferences.h"

#include <sqlite3.h>

#include <stdexcept>

#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "platform/runtime/main_thread.h"

namespace merolin::platform {
namespace {

struct ConnectionCloser {
  // close_v2 tolerates statements that are still alive, so member order
  // cannot turn into a leaked handle.
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

[[noreturn]] void Fail(sqlite3* db, std::string_view what) {
  std::string text = "Preferences: ";
  text += what;
  text += ": ";
  text += db ? sqlite3_errmsg(db) : "out of memory";
  throw std::runtime_error(text);
}

// Leaves the statement ready for its next use however the caller leaves,
// and drops the bindings, which point into the caller's buffers.
class Use {
 public:
  explicit Use(sqlite3_stmt* statement) : statement_(statement) {}
  ~Use() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

  // Bound as blobs: SQLite leaves blob bytes alone, whereas text is promised
  // to be UTF-8 and may be transformed by functions and collations.
  void Bind(int index, std::string_view bytes) {
    // A null pointer would bind SQL NULL rather than an empty blob.
    const char* data = bytes.empty() ? "" : bytes.data();
    sqlite3_bind_blob64(statement_, index, data, bytes.size(), SQLITE_STATIC);
  }

  int Step() { return sqlite3_step(statement_); }

  std::string Column(int index) {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, index));
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, index));
    return data ? std::string(data, size) : std::string();
  }

 private:
  sqlite3_stmt* statement_;
};

}  // namespace

struct Preferences::Database {
  Connection connection;
  Statement get;
  Statement has;
  Statement set;
  Statement remove;
  Statement removeAll;

  sqlite3* db() const { return connection.get(); }

  void Exec(const char* sql, std::string_view what) {
    if (sqlite3_exec(db(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(db(), what);
  }

  Statement Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db(), sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK)
      Fail(db(), "cannot prepare a statement");
    return Statement(statement);
  }
};

Preferences& Preferences::Instance() {
  // Never destroyed, like the other app singletons: with WAL every committed
  // value is already safe, and code running during exit may still read.
  static auto* preferences = [] {
    auto dir = Paths::PersistentDataPath();
    std::filesystem::create_directories(dir);
    return new Preferences(dir / "preferences.sqlite3");
  }();
  return *preferences;
}

Preferences::Preferences(const std::filesystem::path& file) : db_(std::make_unique<Database>()) {
  sqlite3* raw = nullptr;
  int opened =
      sqlite3_open_v2(file.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  db_->connection.reset(raw);
  if (opened != SQLITE_OK) Fail(raw, "cannot open " + file.string());
  sqlite3_extended_result_codes(raw, 1);
  // The store has one owner (the process holding the data directory), so the
  // file stays locked from the first read to the close: no lock calls per
  // statement, and no shared-memory index beside the WAL. Set before WAL mode
  // is entered, which is what keeps that index in this process's memory.
  // Another connection to the file fails at once ("database is locked").
  db_->Exec("PRAGMA locking_mode=EXCLUSIVE", "cannot configure " + file.string());

  // The first statement that reads the file, so this is where a file that is
  // not a database, or one held by another connection, shows.
  sqlite3_stmt* mode = nullptr;
  std::string journal;
  if (sqlite3_prepare_v2(raw, "PRAGMA journal_mode=WAL", -1, &mode, nullptr) == SQLITE_OK &&
      sqlite3_step(mode) == SQLITE_ROW) {
    if (const auto* text = sqlite3_column_text(mode, 0))
      journal = reinterpret_cast<const char*>(text);
  }
  sqlite3_finalize(mode);
  if (journal.empty()) Fail(raw, "cannot open " + file.string());
  // Some file systems cannot share memory for WAL; the rollback journal SQLite
  // keeps instead is just as safe against a killed process, only slower.
  if (journal != "wal")
    AppLog::Warning("Preferences: " + file.string() + " stays in " + journal + " journal mode");

  // In WAL mode NORMAL syncs at checkpoints only: a commit is in the WAL file
  // (and so in the OS) when the statement returns, which a killed process
  // cannot undo; only a power cut can lose the last commits.
  db_->Exec("PRAGMA synchronous=NORMAL", "cannot configure " + file.string());
  db_->Exec(
      "CREATE TABLE IF NOT EXISTS preferences ("
      "key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL) WITHOUT ROWID",
      "cannot create the table in " + file.string());

  db_->get = db_->Prepare("SELECT value FROM preferences WHERE key = ?1");
  db_->has = db_->Prepare("SELECT 1 FROM preferences WHERE key = ?1");
  db_->set = db_->Prepare("INSERT OR REPLACE INTO preferences (key, value) VALUES (?1, ?2)");
  db_->remove = db_->Prepare("DELETE FROM preferences WHERE key = ?1");
  db_->removeAll = db_->Prepare("DELETE FROM preferences");
}

Preferences::~Preferences() = default;

std::string Preferences::GetString(std::string_view key) const {
  MEROLIN_ASSERT_MAIN_THREAD();
  Use use(db_->get.get());
  use.Bind(1, key);
  switch (use.Step()) {
    case SQLITE_ROW:
      return use.Column(0);
    case SQLITE_DONE:
      return {};
    default:
      Fail(db_->db(), "cannot read a key");
  }
}

bool Preferences::HasKey(std::string_view key) const {
  MEROLIN_ASSERT_MAIN_THREAD();
  Use use(db_->has.get());
  use.Bind(1, key);
  switch (use.Step()) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      Fail(db_->db(), "cannot read a key");
  }
}

void Preferences::SetString(std::string_view key, std::string_view value) {
  MEROLIN_ASSERT_MAIN_THREAD();
  // Outside a transaction every statement commits on its own, before it returns.
  Use use(db_->set.get());
  use.Bind(1, key);
  use.Bind(2, value);
  if (use.Step() != SQLITE_DONE) Fail(db_->db(), "cannot write a key");
}

void Preferences::DeleteKey(std::string_view key) {
  MEROLIN_ASSERT_MAIN_THREAD();
  Use use(db_->remove.get());
  use.Bind(1, key);
  if (use.Step() != SQLITE_DONE) Fail(db_->db(), "cannot delete a key");
}

void Preferences::DeleteAll() {
  MEROLIN_ASSERT_MAIN_THREAD();
  Use use(db_->removeAll.get());
  if (use.Step() != SQLITE_DONE) Fail(db_->db(), "cannot delete all keys");
}

}  // namespace merolin::platform
