#include "gui/position_tab.hpp"

#include "gui/app_window.hpp"

namespace gui {

PositionTab::PositionTab(App& app, QWidget* parent) : QWidget(parent), app_(app) {}

void PositionTab::refresh() {}

void PositionTab::open_entry_dialog(const std::string&, const std::string&, const std::string&) {}

}  // namespace gui
