#pragma once
// The window in which the user records a purchase really made: the fill price
// (suggested from the signal table) and an optional structural stop. Not
// modal; several may be open at once. Deletes itself when closed.
#include <QWidget>
#include <string>
#include <string_view>

#include "app/prompter.hpp"
#include "base/time.hpp"

class QLineEdit;
class QPushButton;

namespace gui {

inline constexpr std::string_view kEntryWarning = "실제로 매수를 체결하신 뒤에만 입력하세요.";
inline constexpr std::string_view kEntryPriceLabel = "실제 체결가";
inline constexpr std::string_view kEntryStopLabel = "구조 손절가(선택, 눌림 저점 등 — 비워도 됨)";
inline constexpr std::string_view kEntrySaveButton = "진입 기록 저장";
inline constexpr std::string_view kCancelButton = "취소";
inline constexpr std::string_view kPriceNotNumber = "체결가를 숫자로 입력해주세요.";
inline constexpr std::string_view kPriceNotPositive = "체결가는 0보다 큰 숫자로 입력해주세요.";
inline constexpr std::string_view kStopNotNumber = "손절가를 숫자로 입력해주세요.";
// A stop at or above the fill would raise a stop alert in the next cycle.
inline constexpr std::string_view kStopNotBelow =
    "구조 손절가는 체결가보다 낮고 0보다 큰 값으로 입력해주세요. (비워 두면 고정 손절만 씁니다)";
inline constexpr std::string_view kEntryDoneTitle = "완료";
inline constexpr int kEntryWidth = 360;
inline constexpr int kEntryHeight = 220;

class EntryRecordDialog : public QWidget {
  Q_OBJECT

 public:
  // `parent` is the main window the dialog stays in front of; `clock` gives
  // the entry time.
  EntryRecordDialog(QWidget* parent, app::Prompter& prompter, std::string code, std::string name,
                    const std::string& suggested_price, base::Clock clock);

  QLineEdit* price_entry() const { return price_; }
  QLineEdit* stop_entry() const { return stop_; }
  QPushButton* save_button() const { return save_; }
  QPushButton* cancel_button() const { return cancel_; }

 private:
  void save();

  app::Prompter& prompter_;
  std::string code_;
  std::string name_;
  base::Clock clock_;
  QLineEdit* price_ = nullptr;
  QLineEdit* stop_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace gui
