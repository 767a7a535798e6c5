#pragma once

#include "platform/share/abstract_native.h"

typedef struct _GtkWindow GtkWindow;

namespace merolin::platform {

// The desktop's share sheet: a dialog over `parent` showing the picture, from
// which the user saves it (into the Pictures folder by default) or copies it
// to the clipboard. Saved or copied is Shared, with "file" or "clipboard" as
// the target; closed without either is NotShared.
class GtkNativeShare final : public AbstractNative {
 public:
  explicit GtkNativeShare(GtkWindow* parent) : parent_(parent) {}

 private:
  void ShareImpl() override;

  GtkWindow* parent_;
};

}  // namespace merolin::platform
