#include "platform/system/clipboard.h"

#include "platform/runtime/main_thread.h"

namespace merolin::platform {
namespace {

class MemoryClipboard final : public ClipboardBackend {
 public:
  std::string GetText() override { return text_; }
  void SetText(std::string_view text) override { text_ = text; }

 private:
  std::string text_;
};

// Never destroyed: a toolkit backend must not run its destructor during
// static destruction, when its toolkit may already be gone.
std::unique_ptr<ClipboardBackend>& Backend() {
  static auto* backend = new std::unique_ptr<ClipboardBackend>(std::make_unique<MemoryClipboard>());
  return *backend;
}

}  // namespace

std::string Clipboard::GetText() {
  MEROLIN_ASSERT_MAIN_THREAD();
  return Backend()->GetText();
}

void Clipboard::SetText(std::string_view text) {
  MEROLIN_ASSERT_MAIN_THREAD();
  Backend()->SetText(text);
}

void Clipboard::Install(std::unique_ptr<ClipboardBackend> backend) {
  Backend() = backend ? std::move(backend) : std::make_unique<MemoryClipboard>();
}

}  // namespace merolin::platform
