/*
 * Exchanges the content directory for a staged one by renames under one root, with a journal file
 * marking an exchange in progress. Commit writes the journal before it touches the content and
 * renames it over the configuration near the end; Recover tells from which files and directories
 * exist how far a run got.
 */
#include "update/content_swap.h"

#include "platform/atomic_file.h"
#include "platform/log/app_log.h"

namespace merolin::update {

namespace fs = std::filesystem;
using platform::AppLog;

ContentSwap::ContentSwap(fs::path persistentDataPath) : root_(std::move(persistentDataPath)) {}

namespace {

std::function<void(const char*)>& StepHook() {
  static std::function<void(const char*)> hook;
  return hook;
}

void Step(const char* done) {
  if (StepHook()) StepHook()(done);
}

bool HoldsPage(const fs::path& directory) {
  std::error_code error;
  return fs::is_regular_file(directory / "index.html", error);
}

}  // namespace

bool ContentSwap::ContentIsWhole() const { return HoldsPage(Content()); }

bool ContentSwap::StagingIsWhole() const { return HoldsPage(Staging()); }

void ContentSwap::Prepare() {
  Discard();
  fs::create_directories(Staging());
}

void ContentSwap::Discard() { fs::remove_all(Staging()); }

void ContentSwap::SetStepHook(std::function<void(const char*)> hook) {
  StepHook() = std::move(hook);
}

void ContentSwap::Commit(const ConfigText& config) {
  try {
    // An old directory left here would block the rename that moves the content aside.
    fs::remove_all(Aside());
    Step("staged");
    platform::WriteFileAtomically(Journal(), config.ToJson());
    Step("journalled");
    if (fs::exists(Content())) fs::rename(Content(), Aside());
    Step("moved aside");
    fs::rename(Staging(), Content());
    Step("moved in");
    platform::RenameDurably(Journal(), Config());
    Step("configured");
    fs::remove_all(Aside());
  } catch (...) {
    // If only the configuration rename failed, Recover completes the swap, yet the failure is
    // still passed on.
    Recover();
    throw;
  }
}

void ContentSwap::Recover() {
  std::error_code error;
  if (fs::exists(Journal(), error)) {
    // Staging gone and content present means the run got past "moved in", so only the
    // configuration is missing.
    if (!fs::exists(Staging(), error) && fs::exists(Content(), error)) {
      AppLog::Info("finishing the content swap a stopped run began");
      platform::RenameDurably(Journal(), Config());
    } else {
      AppLog::Info("undoing the content swap a stopped run began");
      // After "moved aside" the old content has to come back; after "journalled" it never left,
      // and dropping the journal is enough.
      if (!fs::exists(Content(), error) && fs::exists(Aside(), error)) {
        fs::rename(Aside(), Content());
      }
      fs::remove(Journal());
    }
  }
  if (fs::exists(Aside(), error) && !fs::exists(Content(), error)) {
    fs::rename(Aside(), Content());
  }
  // Must follow the restore above, as until then this may be the sole copy of the content.
  fs::remove_all(Aside());
  fs::remove_all(Staging());
  platform::RemoveAtomicWriteLeftovers(Config());
  platform::RemoveAtomicWriteLeftovers(Journal());
}

}  // namespace merolin::update
