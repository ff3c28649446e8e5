#pragma once
// The user guide window "사용방법" and the service notice "제작 대행 문의".
// Both are top-level windows kept above the main window that take no input
// grab and show themselves when built; both delete themselves when closed.
#include <QDialog>
#include <QPoint>
#include <QSize>
#include <string_view>

#include "app/browser.hpp"

class QPlainTextEdit;
class QPushButton;

namespace gui {

// The user guide, one fixed text (help_text.cpp).
extern const std::string_view HELP_TEXT;

inline constexpr std::string_view kHelpTitle = "사용방법";
inline constexpr std::string_view kCloseButton = "닫기";
inline constexpr std::string_view kServiceTitle = "제작 대행 문의";
inline constexpr std::string_view kServiceBadge = "🛠️ 제작 대행";
inline constexpr std::string_view kServiceHeading =
    "홈페이지 제작 · 나만의 프로그램 제작도\n대행해드립니다";
inline constexpr std::string_view kServiceBody =
    "이 프로그램과 홈페이지도 전부 AI를 활용해\n직접 기획·개발한 것입니다.\n\n비슷한 방식으로 맞춤 "
    "홈페이지나 원하시는\n업무용 프로그램 제작을 도와드릴 수 있습니다.";
inline constexpr std::string_view kServiceKakaoButton = "카카오톡으로 문의하기";
inline constexpr std::string_view kServiceAddressHint =
    "브라우저가 열리지 않으면 이 주소로 접속하세요";
inline constexpr std::string_view kKakaoYellow = "#FEE500";
inline constexpr std::string_view kKakaoYellowPressed = "#FBD800";
inline constexpr std::string_view kKakaoText = "#181600";

class HelpDialog : public QDialog {
 public:
  explicit HelpDialog(QWidget* main_window);
  QPlainTextEdit* text() const { return text_; }

 private:
  QPlainTextEdit* text_ = nullptr;
};

class LinkAddress;

// The notice stays open after "카카오톡으로 문의하기": where no browser opens,
// the channel's address below the text is the way on.
class ServiceAdPopup : public QDialog {
 public:
  ServiceAdPopup(QWidget* main_window, app::BrowserOpener open_browser);
  QPushButton* kakao_button() const { return kakao_; }
  QPushButton* close_button() const { return close_; }
  LinkAddress* address() const { return address_; }

 private:
  QPushButton* kakao_ = nullptr;
  QPushButton* close_ = nullptr;
  LinkAddress* address_ = nullptr;
};

// Where a window of `size` goes to sit centred on a window at `origin` of
// `outer` size: halves rounded down, never a negative coordinate.
QPoint centred_origin(QPoint origin, QSize outer, QSize size);

}  // namespace gui
