/*
 * Builds a fixed-size modal dialog whose one centred label names the version being downloaded. The
 * constructor does all the work; showing and closing the window are left to its user.
 */
#include "gui/update_progress.hpp"

#include <fmt/format.h>
#include <QLabel>
#include <QVBoxLayout>

#include "gui/look.hpp"

namespace gui {
namespace {

constexpr int kLabelPadding = 28;  // pixels above and below the label
constexpr double kLabelPoints = 10;

}  // namespace

UpdateProgressWindow::UpdateProgressWindow(QWidget* main_window, std::string_view latest_version)
    : QDialog(main_window) {
  setObjectName(QStringLiteral("updateProgress"));
  setWindowTitle(qt_text(kUpdateProgressTitle));
  setFixedSize(kUpdateProgressWidth, kUpdateProgressHeight);
  // Blocks input to the program's other windows while this one is shown. Setting it does not wait
  // for anything, so the constructor returns at once.
  setWindowModality(Qt::ApplicationModal);
  auto* column = new QVBoxLayout(this);
  // Of the 120 pixels of height, 28 above and 28 below leave 64 for the two lines of text.
  column->setContentsMargins(0, kLabelPadding, 0, kLabelPadding);
  label_ =
      new QLabel(qt_text(fmt::format("새 버전({})을 내려받는 중입니다...\n잠시만 기다려주세요.",
                                     latest_version)),
                 this);
  label_->setAlignment(Qt::AlignCenter);
  label_->setFont(ui_font(kLabelPoints));
  column->addWidget(label_);
}

}  // namespace gui
