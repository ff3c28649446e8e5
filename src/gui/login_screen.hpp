/*
 * Declares the password widget with the texts and limits it works by. App and the Qt widgets are
 * only forward-declared, which is enough for the references and pointers used here. The accessors
 * lend out child widgets that remain owned by the screen.
 */
#pragma once
// The password screen that fills the window at start: set-up mode when no
// password file exists yet, otherwise login mode with at most MAX_ATTEMPTS tries.
#include <QWidget>
#include <filesystem>
#include <string_view>

class QLabel;
class QLineEdit;
class QPushButton;

namespace gui {

class App;

inline constexpr std::string_view kSetupTitle = "비밀번호 설정";
inline constexpr std::string_view kLoginTitle = "비밀번호 입력";
inline constexpr std::string_view kSetupIntro =
    "처음 실행합니다. 이 프로그램에서 사용할 비밀번호를 설정해주세요.";
inline constexpr std::string_view kNewPasswordLabel = "새 비밀번호:";
inline constexpr std::string_view kConfirmPasswordLabel = "비밀번호 확인:";
inline constexpr std::string_view kPasswordLabel = "비밀번호:";
inline constexpr std::string_view kSetupButton = "설정하고 시작";
inline constexpr std::string_view kLoginButton = "확인";
inline constexpr std::string_view kTooShortText = "비밀번호는 4자 이상으로 설정하세요.";
inline constexpr std::string_view kMismatchText = "두 비밀번호가 일치하지 않습니다.";
inline constexpr std::string_view kQuitTitle = "종료";
inline constexpr std::string_view kQuitText = "비밀번호를 5회 잘못 입력하여 프로그램을 종료합니다.";
// Also the title of the save errors in the entry and exit dialogs.
inline constexpr std::string_view kSaveFailedTitle = "저장 실패";

// kQuitText spells this number out, so the two have to change together.
inline constexpr int MAX_ATTEMPTS = 5;
// Likewise written out in kTooShortText.
inline constexpr std::size_t kMinPasswordLength = 4;

class LoginScreen : public QWidget {
 public:
  LoginScreen(App& app, QWidget* parent);

  bool setup_mode() const { return setup_mode_; }
  // Tries made so far, a successful one included; stays 0 in set-up mode.
  int attempts() const { return attempts_; }

  QLineEdit* first_entry() const { return first_; }
  QLineEdit* second_entry() const { return second_; }  // null in login mode
  QLabel* title_label() const { return title_; }
  QLabel* error_label() const { return error_; }
  QPushButton* button() const { return button_; }

  // "비밀번호가 올바르지 않습니다. (2/5)"
  static std::string wrong_password_text(int attempts);

 private:
  void submit();
  void set_up();
  void log_in();

  // Held by reference, so the App has to outlive the screen.
  App& app_;
  // Taken from the App once, so the mode check, saving and verifying all use the same path.
  std::filesystem::path file_;
  bool setup_mode_ = false;
  int attempts_ = 0;
  QLabel* title_ = nullptr;
  QLabel* error_ = nullptr;
  QLineEdit* first_ = nullptr;
  QLineEdit* second_ = nullptr;
  QPushButton* button_ = nullptr;
};

}  // namespace gui
