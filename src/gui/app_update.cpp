// The update check after login: not built yet, so it does nothing. It will run
// its check on a background thread and hand any question back through
// app.window_thread().
#include "gui/app_window.hpp"

namespace gui {

void start_update_check(App&) {}

}  // namespace gui
