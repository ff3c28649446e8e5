#include "gui/exit_confirm_dialog.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "gui/entry_record_dialog.hpp"
#include "gui/guard.hpp"
#include "gui/login_screen.hpp"
#include "gui/look.hpp"
#include "gui/position_tab.hpp"
#include "positions/apply_exit.hpp"
#include "positions/exit_rules.hpp"
#include "positions/store.hpp"

namespace gui {
namespace {

constexpr std::string_view kExitTitle = "청산 확인 - {}";
constexpr std::string_view kAlreadyConfirmed =
    "{}의 청산은 이미 확인되어 다시 기록하지 않았습니다.";
constexpr std::string_view kPartSaved = "{} 청산이 기록되었습니다 (청산 {}%, 남은 비중 {}%).";
constexpr std::string_view kAllSaved = "{} 전량 청산이 기록되었습니다.";
constexpr std::string_view kTakeProfitNote =
    "확인할 알림: {} {}% — 일부 청산으로 저장하면 익절 완료로 표시됩니다.";

}  // namespace

std::string already_confirmed_text(std::string_view name) {
  return fmt::format(kAlreadyConfirmed, name);
}

std::string take_profit_note(const positions::ExitAction& action) {
  return fmt::format(kTakeProfitNote, action.reason, base::format_as_held(action.qty_pct));
}

std::string exit_saved_text(const positions::Position& after, const base::Json& sold) {
  if (after.status == positions::kStatusClosed) return fmt::format(kAllSaved, after.name);
  return fmt::format(kPartSaved, after.name, base::format_plain(base::to_number(sold, "qty_pct")),
                     base::format_plain(base::to_number(after.remaining_pct, "remaining_pct")));
}

ExitConfirmDialog::ExitConfirmDialog(QWidget* parent, app::Prompter& prompter,
                                     positions::Position position,
                                     std::optional<app::ExitAlertSeen> alert, base::Clock clock,
                                     std::function<void()> on_saved)
    : QWidget(parent, Qt::Dialog),
      prompter_(prompter),
      position_(std::move(position)),
      take_profit_(alert && alert->action.marks ? std::optional(alert->action) : std::nullopt),
      clock_(std::move(clock)),
      on_saved_(std::move(on_saved)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(qt_text(fmt::format(kExitTitle, position_.name)));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(2);
  if (take_profit_) {
    note_ = new QLabel(qt_text(take_profit_note(*take_profit_)), this);
    note_->setWordWrap(true);
    set_text_colour(*note_, kWarningRed);
    column->addWidget(note_);
    column->addSpacing(6);
  }
  const app::ExitPrefill prefill = app::exit_prefill(position_, alert);
  column->addWidget(new QLabel(qt_text(kExitPriceLabel), this));
  price_ = new QLineEdit(qt_text(prefill.price), this);
  price_->setPlaceholderText(qt_text(kExitPricePlaceholder));
  column->addWidget(price_);
  column->addSpacing(6);
  column->addWidget(new QLabel(qt_text(kExitQtyLabel), this));
  qty_ = new QLineEdit(qt_text(prefill.qty), this);
  column->addWidget(qty_);
  column->addSpacing(8);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(6);
  save_ = new QPushButton(qt_text(kExitSaveButton), this);
  cancel_ = new QPushButton(qt_text(kCancelButton), this);
  buttons->addWidget(save_);
  buttons->addWidget(cancel_);
  buttons->addStretch(1);
  column->addLayout(buttons);
  // As tall as what it holds (more with the take-profit note), so no empty
  // strip stays under the buttons.
  setFixedSize(kExitWidth, std::min(kExitHeight, column->sizeHint().height()));
  if (note_) setFixedSize(kExitWidth, column->sizeHint().height());
  centre_over(*this, parent);

  connect(save_, &QPushButton::clicked, this, [this] { guarded(prompter_, [this] { save(); }); });
  connect(cancel_, &QPushButton::clicked, this, [this] { close(); });
}

bool ExitConfirmDialog::closed_in_store() const {
  // Only a record read as closed counts: a file that does not read lists no
  // record at all, and that is a failure to save, not a confirmation made.
  const auto all = positions::list_all_positions();
  return std::any_of(all.begin(), all.end(), [&](const auto& p) {
    return p.id == position_.id && p.status == positions::kStatusClosed;
  });
}

void ExitConfirmDialog::finish_as_already_confirmed() {
  prompter_.show_information(kAlreadyConfirmedTitle, already_confirmed_text(position_.name));
  if (on_saved_) on_saved_();
  close();
}

void ExitConfirmDialog::save() {
  const auto price = typed_number(price_->text());
  const auto qty = typed_number(qty_->text());
  if (!price || !qty) return prompter_.show_error(kInputErrorTitle, kExitNotNumber);
  // A price of 0 would record a -100 % result and a negative share would raise
  // what remains above the entry quantity.
  if (!(price->get<double>() > 0) || !(qty->get<double>() > 0))
    return prompter_.show_error(kInputErrorTitle, kExitNotPositive);
  // Another dialog on the same position may have closed it; its result must
  // not be counted twice.
  if (closed_in_store()) return finish_as_already_confirmed();

  const positions::ExitAction action = positions::confirmed_exit(position_, *qty, take_profit_);
  try {
    positions::apply_exit(position_, action, *price, clock_());
  } catch (const std::exception& e) {
    // The store refuses a position closed since the check above; anything else
    // is a failure to save, and what was typed stays for another try.
    bool closed = false;
    try {
      closed = closed_in_store();
    } catch (const std::exception&) {
    }
    if (closed) return finish_as_already_confirmed();
    return prompter_.show_error(kSaveFailedTitle, save_failed_text(e.what()));
  }
  if (on_saved_) on_saved_();
  // Told after the dialog went, so the box stands alone over the window.
  app::Prompter& prompter = prompter_;
  const std::string saved = exit_saved_text(position_, action.qty_pct);
  close();
  prompter.show_information(kExitSavedTitle, saved);
}

}  // namespace gui
