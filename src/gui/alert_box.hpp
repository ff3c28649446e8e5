#pragma once
// The box "신호 발생" of one alert, modal to nothing: the table and the status
// keep updating under it, and the main window closes whatever it shows. A
// repeat of its alert (same position and rule) updates it in place with the
// count, the newest price and time; it says how many other alerts wait.
#include <QDialog>
#include <string_view>

#include "app/monitor_events.hpp"

class QDialogButtonBox;
class QLabel;

namespace gui {

inline constexpr std::string_view kAlertTitle = "신호 발생";

// "같은 알림 {count}회 · 마지막 {hh:mm:ss} · 현재가 {price}"
std::string repeat_text(int count, const app::AlertEvent& newest);
// "대기 중인 알림 {count}건 — 확인을 누르면 다음 알림이 나옵니다."
std::string waiting_text(std::size_t count);

class AlertBox : public QDialog {
 public:
  explicit AlertBox(QWidget* parent);

  // Shows `alert`, seen `count` times, with `waiting` others behind it.
  void show_alert(const app::AlertEvent& alert, int count, std::size_t waiting);

  QLabel* text_label() const { return text_; }
  QLabel* repeat_label() const { return repeat_; }
  QLabel* waiting_label() const { return waiting_; }
  QDialogButtonBox* buttons() const { return buttons_; }

 private:
  QLabel* text_ = nullptr;
  QLabel* repeat_ = nullptr;
  QLabel* waiting_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
};

}  // namespace gui
