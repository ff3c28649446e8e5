#pragma once
// The window in which the user confirms a sale really made after an exit
// alert: the exit price and the share sold, offered from the position's last
// alert (app::exit_prefill). When that alert was a take-profit, the dialog
// names it and a partial confirmation marks that take-profit as done. A saved
// confirmation is told in a box. Not modal; several may be open at once, also
// on one position. Deletes itself when closed.
#include <QWidget>
#include <functional>
#include <optional>
#include <string_view>

#include "app/exit_prefill.hpp"
#include "app/prompter.hpp"
#include "base/time.hpp"
#include "positions/exit_action.hpp"
#include "positions/position.hpp"

class QLabel;
class QLineEdit;
class QPushButton;

namespace gui {

inline constexpr std::string_view kExitPriceLabel = "실제 청산가";
inline constexpr std::string_view kExitQtyLabel = "청산 비중(%)";
inline constexpr std::string_view kExitSaveButton = "청산 확인 저장";
inline constexpr std::string_view kExitNotNumber = "숫자를 정확히 입력해주세요.";
inline constexpr std::string_view kExitNotPositive =
    "청산가와 청산 비중은 0보다 큰 숫자로 입력해주세요.";
inline constexpr std::string_view kAlreadyConfirmedTitle = "이미 확인됨";
inline constexpr std::string_view kExitSavedTitle = "완료";
inline constexpr std::string_view kExitPricePlaceholder = "실제로 판 가격";
inline constexpr int kExitWidth = 340;
inline constexpr int kExitHeight = 220;  // at most, without the take-profit note

// "{name}의 청산은 이미 확인되어 다시 기록하지 않았습니다."
std::string already_confirmed_text(std::string_view name);
// "확인할 알림: {reason} {qty_pct}% — 일부 청산으로 저장하면 익절 완료로 표시됩니다."
std::string take_profit_note(const positions::ExitAction& action);
// "{name} 청산이 기록되었습니다 (청산 {qty}%, 남은 비중 {left}%)." after a
// partial exit; "{name} 전량 청산이 기록되었습니다." after a full one.
std::string exit_saved_text(const positions::Position& after, const base::Json& sold);

class ExitConfirmDialog : public QWidget {
  Q_OBJECT

 public:
  // `position` as read when opened; `alert` its last exit alert in this
  // run, if any; `on_saved` runs after a saved confirmation and after one
  // found already made.
  ExitConfirmDialog(QWidget* parent, app::Prompter& prompter, positions::Position position,
                    std::optional<app::ExitAlertSeen> alert, base::Clock clock,
                    std::function<void()> on_saved);

  const std::string& position_id() const { return position_.id; }
  QLineEdit* price_entry() const { return price_; }
  QLineEdit* qty_entry() const { return qty_; }
  QLabel* note_label() const { return note_; }  // null without a take-profit
  QPushButton* save_button() const { return save_; }
  QPushButton* cancel_button() const { return cancel_; }

 private:
  void save();
  bool closed_in_store() const;
  void finish_as_already_confirmed();

  app::Prompter& prompter_;
  positions::Position position_;
  std::optional<positions::ExitAction> take_profit_;
  base::Clock clock_;
  std::function<void()> on_saved_;
  QLineEdit* price_ = nullptr;
  QLineEdit* qty_ = nullptr;
  QLabel* note_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace gui
