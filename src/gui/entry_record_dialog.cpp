/*
 * Builds a small form with a price field and an optional stop field, checks what was typed and
 * stores the purchase through positions::open_position(). The constructor lays out the form and
 * wires the buttons; save() runs inside guarded(), so an exception it lets out ends in an error
 * box. Refused input or a failed store leaves the window open with the text as typed, while a
 * recorded entry closes it.
 */
#include "gui/entry_record_dialog.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "gui/guard.hpp"
#include "gui/login_screen.hpp"
#include "gui/look.hpp"
#include "gui/position_tab.hpp"
#include "positions/store.hpp"

namespace gui {
namespace {

constexpr std::string_view kEntryTitle = "진입 기록 - {}({})";
constexpr std::string_view kDone = "{} 진입이 기록되었습니다. [내 포지션] 탭에서 확인하세요.";
// Fits inside the fixed window: 360 wide less a margin of 16 on both sides leaves 328.
constexpr int kWrapWidth = 320;

}  // namespace

EntryRecordDialog::EntryRecordDialog(QWidget* parent, app::Prompter& prompter, std::string code,
                                     std::string name, const std::string& suggested_price,
                                     base::Clock clock)
    : QWidget(parent, Qt::Dialog),
      prompter_(prompter),
      code_(std::move(code)),
      name_(std::move(name)),
      clock_(std::move(clock)) {
  // close() also disposes of the object, so a dialog has to be created with new and not deleted by
  // its creator.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(qt_text(fmt::format(kEntryTitle, name_, code_)));
  setFixedSize(kEntryWidth, kEntryHeight);
  centre_over(*this, parent);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(0);
  auto* warning = new QLabel(qt_text(kEntryWarning), this);
  warning->setWordWrap(true);
  warning->setMaximumWidth(kWrapWidth);
  set_text_colour(*warning, kWarningRed);
  column->addWidget(warning);
  column->addSpacing(10);

  // Takes the member pointer by reference and fills it in, so price_ and stop_ can be used only
  // after their add_field() call.
  auto add_field = [&](std::string_view label_text, QLineEdit*& entry) {
    column->addWidget(new QLabel(qt_text(label_text), this));
    column->addSpacing(2);
    entry = new QLineEdit(this);
    column->addWidget(entry);
    column->addSpacing(10);
  };
  add_field(kEntryPriceLabel, price_);
  price_->setText(qt_text(suggested_price));
  add_field(kEntryStopLabel, stop_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(0);
  save_ = new QPushButton(qt_text(kEntrySaveButton), this);
  cancel_ = new QPushButton(qt_text(kCancelButton), this);
  buttons->addWidget(save_);
  buttons->addSpacing(6);
  buttons->addWidget(cancel_);
  buttons->addStretch(1);
  column->addSpacing(6);
  column->addLayout(buttons);
  column->addStretch(1);

  connect(save_, &QPushButton::clicked, this, [this] { guarded(prompter_, [this] { save(); }); });
  connect(cancel_, &QPushButton::clicked, this, [this] { close(); });
}

void EntryRecordDialog::save() {
  const auto price = typed_number(price_->text());
  if (!price) return prompter_.show_error(kInputErrorTitle, kPriceNotNumber);
  // Written as a negated comparison so that a NaN, which compares false with everything, would be
  // refused too.
  if (!(price->get<double>() > 0)) return prompter_.show_error(kInputErrorTitle, kPriceNotPositive);
  // A blank or all-space stop field stays JSON null and is passed on as such; only other text is
  // parsed and checked.
  base::Json stop = nullptr;
  if (!stop_->text().trimmed().isEmpty()) {
    const auto typed = typed_number(stop_->text());
    if (!typed) return prompter_.show_error(kInputErrorTitle, kStopNotNumber);
    const double at = typed->get<double>();
    // With a fill of 10000, a stop of 9500 passes, while 10000 and 0 are both refused.
    if (!(at > 0 && at < price->get<double>()))
      return prompter_.show_error(kInputErrorTitle, kStopNotBelow);
    stop = *typed;
  }
  try {
    // The clock is read at the moment of saving, so the entry time is not the time the window was
    // opened.
    positions::open_position(code_, name_, *price, stop, clock_());
  } catch (const std::exception& e) {
    return prompter_.show_error(kSaveFailedTitle, save_failed_text(e.what()));
  }
  prompter_.show_information(kEntryDoneTitle, fmt::format(kDone, name_));
  close();
}

}  // namespace gui
