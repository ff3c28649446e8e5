/*
 * Builds the alert dialog once and refills it for each alert or repeat. The constructor lays out
 * the labels and the OK button, and show_alert sets the texts, hides the lines that do not apply
 * and opens the box if it is closed.
 */
#include "gui/alert_box.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "gui/look.hpp"

namespace gui {
namespace {

constexpr std::string_view kRepeat = "같은 알림 {}회 · 마지막 {} · 현재가 {}";
constexpr std::string_view kWaiting = "대기 중인 알림 {}건 — 확인을 누르면 다음 알림이 나옵니다.";
constexpr int kTextWidth = 380;

}  // namespace

std::string repeat_text(int count, const app::AlertEvent& newest) {
  return fmt::format(kRepeat, count, base::format_kst_hms(newest.time),
                     base::format_thousands(newest.price));
}

std::string waiting_text(std::size_t count) {
  return fmt::format(kWaiting, count);
}

// The widgets are created with this dialog as parent, so Qt deletes them along with it and the
// pointers need no cleanup.
AlertBox::AlertBox(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("alertBox"));
  setWindowTitle(qt_text(kAlertTitle));
  setModal(false);
  setWindowModality(Qt::NonModal);
  auto* column = new QVBoxLayout(this);
  text_ = new QLabel(this);
  text_->setWordWrap(true);
  text_->setMinimumWidth(kTextWidth);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  repeat_ = new QLabel(this);
  set_text_colour(*repeat_, kWarningRed);
  waiting_ = new QLabel(this);
  waiting_->setWordWrap(true);
  set_text_colour(*waiting_, "#666666");
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  column->addWidget(text_);
  column->addWidget(repeat_);
  column->addWidget(waiting_);
  column->addWidget(buttons_);
  // Accepting hides the dialog without destroying it, so show_alert can open the same box again.
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

void AlertBox::show_alert(const app::AlertEvent& alert, int count, std::size_t waiting) {
  text_->setText(qt_text(alert.text));
  repeat_->setText(count > 1 ? qt_text(repeat_text(count, alert)) : QString());
  // A first alert has no repeat to report, so the line appears from a count of 2.
  repeat_->setVisible(count > 1);
  waiting_->setText(waiting > 0 ? qt_text(waiting_text(waiting)) : QString());
  waiting_->setVisible(waiting > 0);
  // Comes after the visibility changes because hidden labels take no room in the layout.
  adjustSize();
  // A box already open is only refilled, so a repeat does not pull it in front of other windows.
  if (!isVisible()) {
    show();
    raise();
  }
}

}  // namespace gui
