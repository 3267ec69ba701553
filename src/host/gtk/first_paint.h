// Web view settings for a fast first page: the window's background is the
// page's own, so nothing white shows before the first paint, and where no
// GPU renders (no render node: a virtual machine, a remote display) the
// compositor is left off, which software rendering only slows down.
#pragma once
#include <webkit2/webkit2.h>

namespace vantel::gtk {

void tune_first_paint(WebKitWebView* view, WebKitSettings* settings);

}  // namespace vantel::gtk
