#include "gui/settings_tab.hpp"

#include "gui/app_window.hpp"

namespace gui {

SettingsTab::SettingsTab(App& app, QWidget* parent) : QWidget(parent), app_(app) {}

}  // namespace gui
