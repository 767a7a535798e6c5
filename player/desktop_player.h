#pragma once

#include <functional>
#include <optional>

#include "platform/runtime/runtime.h"
#include "webview/sample_web_view.h"

namespace merolin::player {

// Whether a desktop display can be opened (X11 or Wayland).
bool DisplayAvailable();

// The desktop player: one window whose web view fills it, the start-up
// screens laid over it, frames driven from the toolkit's main loop.
// Minimising and restoring the window pause and resume the app, focus maps
// to focus, Escape is the back key, closing the window quits. `setUp` is
// given the web view factory before the first frame. A second player started
// while one runs hands its command line over (a quorvel: link becomes the
// running one's deep link) and ends. `claim` runs once this process knows it
// is the first, before its window opens; an exit status from it ends the run
// with that status instead. `likelyFirst` says the process holds what the
// first one would (its data directory), so the engine may start its
// processes before that is known.
int RunDesktop(platform::Runtime& runtime,
               const std::function<void(webview::SampleWebView::WebViewFactory)>& setUp,
               const std::function<std::optional<int>()>& claim, bool likelyFirst, int argc,
               char** argv);

}  // namespace merolin::player
