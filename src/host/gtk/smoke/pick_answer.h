// The smoke host's answer to the folder dialog: with VANTEL_SMOKE_PICK=DIR,
// folder_pick gets DIR at once instead of showing the dialog, so a smoke
// case can run the page's folder features in the real window without
// driving a dialog that Xvfb has no window manager for.
#pragma once
#include "app/app.h"

namespace vantel::gtk::smoke {

void answer_pick_from_env(App& app);

}  // namespace vantel::gtk::smoke
