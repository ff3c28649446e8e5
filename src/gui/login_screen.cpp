/*
 * Builds one password form in one of two modes and sends both the button and the Enter key to
 * submit(). That runs set_up() or log_in() inside guarded(), so an exception ends in an error box.
 * Set-up checks and stores a new password, login verifies against the stored one and counts the
 * tries; success in either hands control to App::on_login_success().
 */
#include "gui/login_screen.hpp"

#include <fmt/format.h>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/password.hpp"
#include "base/colors.hpp"
#include "base/text.hpp"
#include "gui/app_window.hpp"
#include "gui/guard.hpp"
#include "gui/look.hpp"

namespace gui {
namespace {

constexpr int kPadding = 24;
constexpr int kLabelChars = 14;
constexpr int kEntryChars = 22;
constexpr double kTitlePoints = 14;

// Measures in widths of the digit 0 in the widget's own font, so the rows grow with the font
// instead of being fixed in pixels.
int chars_wide(const QWidget& widget, int chars) {
  return QFontMetrics(widget.font()).horizontalAdvance(QLatin1Char('0')) * chars;
}

// The fixed label and entry widths line the two set-up rows up with each other, and the stretches
// on both sides centre them. The returned entry belongs to `parent`; the caller only keeps the
// pointer.
QLineEdit* add_entry_row(QVBoxLayout& column, QWidget& parent, std::string_view label_text) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 4, 0, 4);
  auto* label = new QLabel(qt_text(label_text), &parent);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setFixedWidth(chars_wide(*label, kLabelChars));
  auto* entry = new QLineEdit(&parent);
  entry->setEchoMode(QLineEdit::Password);
  entry->setFixedWidth(chars_wide(*entry, kEntryChars));
  row->addStretch();
  row->addWidget(label);
  row->addWidget(entry);
  row->addStretch();
  column.addLayout(row);
  return entry;
}

std::string entry_text(const QLineEdit& entry) {
  return std_text(entry.text());
}

}  // namespace

std::string LoginScreen::wrong_password_text(int attempts) {
  return fmt::format("비밀번호가 올바르지 않습니다. ({}/{})", attempts, MAX_ATTEMPTS);
}

LoginScreen::LoginScreen(App& app, QWidget* parent)
    : QWidget(parent), app_(app), file_(app.password_file()) {
  std::error_code ec;
  // Decided once: the texts, the number of rows and the branch taken in submit() all follow from
  // this value.
  setup_mode_ = !std::filesystem::exists(file_, ec);
  set_background(*this, base::BG);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(0);

  title_ = new QLabel(qt_text(setup_mode_ ? kSetupTitle : kLoginTitle), this);
  title_->setFont(ui_font(kTitlePoints, true));
  title_->setAlignment(Qt::AlignCenter);
  column->addSpacing(30);
  column->addWidget(title_);
  column->addSpacing(4);

  auto* intro = new QLabel(setup_mode_ ? qt_text(kSetupIntro) : QString(), this);
  intro->setAlignment(Qt::AlignCenter);
  intro->setWordWrap(true);
  // Keeps one line of height even when the label is empty, as it is in login mode.
  intro->setMinimumHeight(QFontMetrics(intro->font()).height());
  column->addWidget(intro);
  column->addSpacing(16);

  first_ = add_entry_row(*column, *this, setup_mode_ ? kNewPasswordLabel : kPasswordLabel);
  if (setup_mode_) second_ = add_entry_row(*column, *this, kConfirmPasswordLabel);

  error_ = new QLabel(this);
  error_->setAlignment(Qt::AlignCenter);
  error_->setWordWrap(true);
  set_text_colour(*error_, base::DANGER);
  // Room for one line is reserved from the start, so a one-line error does not push the button
  // down.
  error_->setMinimumHeight(QFontMetrics(error_->font()).height());
  column->addSpacing(10);
  column->addWidget(error_);

  button_ = new QPushButton(qt_text(setup_mode_ ? kSetupButton : kLoginButton), this);
  column->addSpacing(16);
  column->addWidget(button_, 0, Qt::AlignHCenter);
  column->addStretch();

  connect(button_, &QPushButton::clicked, this, [this] { submit(); });
  connect(first_, &QLineEdit::returnPressed, this, [this] { submit(); });
  if (second_) connect(second_, &QLineEdit::returnPressed, this, [this] { submit(); });
  // Focus given to the screen as a whole lands in the first field.
  setFocusProxy(first_);
  first_->setFocus();
}

void LoginScreen::submit() {
  guarded(app_.prompter(), [this] { setup_mode_ ? set_up() : log_in(); });
}

void LoginScreen::set_up() {
  const std::string password = entry_text(*first_);
  // Not password.size(), which counts bytes: two Hangul syllables already take six in UTF-8.
  if (base::utf8_length(password) < kMinPasswordLength) {
    error_->setText(qt_text(kTooShortText));
    return;
  }
  // second_ exists only in set-up mode, the one mode in which submit() calls this method.
  if (password != entry_text(*second_)) {
    error_->setText(qt_text(kMismatchText));
    return;
  }
  try {
    app::detail::_save_password(password, file_);
  } catch (const std::exception& e) {
    // The screen stays; without a stored password the next start would ask again.
    app_.prompter().show_error(kSaveFailedTitle,
                               fmt::format("비밀번호 파일을 저장하지 못했습니다: {}", e.what()));
    return;
  }
  app_.on_login_success();
}

// The count goes up before the check, so the first wrong try reads 1/5. Tries one to four show the
// inline message and clear the field; the fifth shows the quit box and ends the program instead.
// An empty field counts as a try like any other.
void LoginScreen::log_in() {
  ++attempts_;
  if (app::detail::_verify_password(entry_text(*first_), file_)) {
    app_.on_login_success();
    return;
  }
  if (attempts_ >= MAX_ATTEMPTS) {
    app_.prompter().show_error(kQuitTitle, kQuitText);
    app_.end_program();
    // Keeps the retry message below from appearing once the end was asked for.
    return;
  }
  error_->setText(qt_text(wrong_password_text(attempts_)));
  first_->clear();
}

}  // namespace gui
