#pragma once

#include "platform/webview/web_view_object.h"

// The toolkit's own declarations, so that including this header does not pull
// the whole toolkit in.
typedef struct _WebKitWebView WebKitWebView;

namespace merolin::platform {

// The options of the view a content request came from; null when no view of
// ours answers it.
using ContentOptionsOf = const WebViewOptions* (*)(WebKitWebView* view);

// Answers requests on `scheme` from the content directory of the options
// `optionsOf` finds for the requesting view. A scheme has one handler per web
// context and every view shares the default one, so the first call registers
// it and later ones do nothing. GTK main thread only.
void RegisterContentScheme(const char* scheme, ContentOptionsOf optionsOf);

}  // namespace merolin::platform
