// The menu's settings backup and restore: not built yet, so both do nothing.
#include "gui/app_window.hpp"

namespace gui {

void App::backup_settings() {}

void App::restore_settings() {}

}  // namespace gui
