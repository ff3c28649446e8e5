/*
 * Builds two non-modal windows: a scrolling read-only guide, and a fixed-size notice with a button
 * that opens a web page and a row that shows the same address for copying. Both constructors
 * create the widgets, connect the buttons and then call show() themselves, so creating the object
 * is all a caller does. The notice afterwards moves itself over the main window, at the position
 * centred_origin() works out.
 */
#include "gui/help_dialog.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/colors.hpp"
#include "base/endpoints.hpp"
#include "gui/link_address.hpp"
#include "gui/look.hpp"

namespace gui {
namespace {

constexpr QSize kHelpSize{640, 600};
// Taller than the notice's text alone by the address row.
constexpr QSize kServiceSize{460, 380};
constexpr std::string_view kWhite = "#ffffff";

// Integer division in C++ cuts toward zero, so negative values are handled apart to round down: -5
// gives -((5 + 1) / 2) = -3, where -5 / 2 would give -2. An even value such as -4 still gives -2.
int floor_half(int value) {
  return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

// Builds a style sheet from the parts given; an empty colour leaves its rule out, so the button
// keeps the colour it would have had. The pressed colour needs a second block, as it applies to
// the :pressed state only.
QString flat_button_style(std::string_view background, std::string_view pressed,
                          std::string_view text, bool bold) {
  QString style = QStringLiteral("QPushButton { border: none; padding: 8px 16px; font-size: 10pt;");
  if (bold) style += QStringLiteral(" font-weight: bold;");
  if (!background.empty()) style += QStringLiteral(" background: %1;").arg(qt_text(background));
  if (!text.empty()) style += QStringLiteral(" color: %1;").arg(qt_text(text));
  style += QStringLiteral(" }");
  if (!pressed.empty())
    style += QStringLiteral(" QPushButton:pressed { background: %1; }").arg(qt_text(pressed));
  return style;
}

}  // namespace

// Adds half the size difference to the outer origin on each axis. An 800 wide window at x = 100
// puts a 460 wide one at 100 + 170 = 270; a 300 wide one at x = 50 gives 50 - 80 = -30, which is
// raised to 0.
QPoint centred_origin(QPoint origin, QSize outer, QSize size) {
  const int x = origin.x() + floor_half(outer.width() - size.width());
  const int y = origin.y() + floor_half(outer.height() - size.height());
  return {std::max(x, 0), std::max(y, 0)};
}

HelpDialog::HelpDialog(QWidget* main_window) : QDialog(main_window) {
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(qt_text(kHelpTitle));
  resize(kHelpSize);

  auto* body = new QVBoxLayout(this);
  body->setContentsMargins(12, 12, 12, 12);
  body->setSpacing(0);
  text_ = new QPlainTextEdit(this);
  text_->setFont(ui_font(10));
  // Lines wrap at the widget's edge, and only between words, so the text follows when the user
  // resizes the window.
  text_->setWordWrapMode(QTextOption::WordWrap);
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text_->document()->setDocumentMargin(10);
  text_->setPlainText(qt_text(HELP_TEXT));
  text_->moveCursor(QTextCursor::Start);
  text_->setReadOnly(true);
  body->addWidget(text_, 1);
  body->addSpacing(10);
  auto* close = new QPushButton(qt_text(kCloseButton), this);
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
  // this one and close the guide.
  close->setAutoDefault(false);
  body->addWidget(close, 0, Qt::AlignHCenter);
  // The slot is named with its class because the local variable `close` hides the member function
  // here.
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  show();
}

ServiceAdPopup::ServiceAdPopup(QWidget* main_window, app::BrowserOpener open_browser)
    : QDialog(main_window) {
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(qt_text(kServiceTitle));
  setFixedSize(kServiceSize);
  set_background(*this, kWhite);

  auto* column = new QVBoxLayout(this);
  // No side margins on the column: the heading, text and address row below bring their own.
  column->setContentsMargins(0, 0, 0, 20);
  column->setSpacing(0);

  auto* badge = new QLabel(emoji_label(kServiceBadge), this);
  badge->setFont(ui_font(9, true));
  badge->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; padding: 5px 12px; }")
                           .arg(qt_text(base::ACCENT)));
  column->addSpacing(22);
  column->addWidget(badge, 0, Qt::AlignHCenter);
  column->addSpacing(12);

  auto* heading = new QLabel(qt_text(kServiceHeading), this);
  heading->setFont(ui_font(14, true));
  heading->setAlignment(Qt::AlignCenter);
  heading->setContentsMargins(20, 0, 20, 0);
  column->addWidget(heading);

  auto* text = new QLabel(qt_text(kServiceBody), this);
  text->setFont(ui_font(10));
  text->setAlignment(Qt::AlignCenter);
  text->setContentsMargins(24, 0, 24, 0);
  set_text_colour(*text, "#444444");
  column->addSpacing(14);
  column->addWidget(text);
  column->addSpacing(14);
  auto* hint = new QLabel(qt_text(kServiceAddressHint), this);
  hint->setFont(ui_font(9));
  set_text_colour(*hint, "#888888");
  hint->setAlignment(Qt::AlignCenter);
  column->addWidget(hint);
  column->addSpacing(2);
  // The same endpoint the button opens, so the row stays a true alternative to the browser.
  address_ = new LinkAddress(this, base::endpoints().kakao_channel);
  address_->setContentsMargins(24, 0, 24, 0);
  column->addWidget(address_);
  column->addSpacing(14);
  // Takes up the spare height of the fixed-size window, which keeps the button row at the bottom,
  // 20 pixels above the edge.
  column->addStretch();

  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  kakao_ = new QPushButton(qt_text(kServiceKakaoButton), this);
  kakao_->setFont(ui_font(10, true));
  kakao_->setStyleSheet(flat_button_style(kKakaoYellow, kKakaoYellowPressed, kKakaoText, true));
  kakao_->setCursor(Qt::PointingHandCursor);
  close_ = new QPushButton(qt_text(kCloseButton), this);
  close_->setFont(ui_font(10));
  close_->setStyleSheet(flat_button_style({}, {}, {}, false));
  close_->setCursor(Qt::PointingHandCursor);
  for (auto* b : {kakao_, close_}) b->setAutoDefault(false);
  row->addStretch();
  row->addWidget(kakao_);
  row->addWidget(close_);
  row->addStretch();
  column->addLayout(row);

  // The opener is moved into the lambda because the click comes long after the constructor's
  // parameter is gone. An empty opener is skipped, and no exception may travel on into Qt's event
  // handling.
  connect(kakao_, &QPushButton::clicked, this, [open_browser = std::move(open_browser)] {
    try {
      if (open_browser) open_browser(base::endpoints().kakao_channel);
    } catch (...) {
      // A browser that fails to start leaves the address below to copy.
    }
  });
  connect(close_, &QPushButton::clicked, this, &QDialog::close);

  show();
  try {
    if (main_window) {
      // Settles pending layout work before size() is read for the centring. Without a main window
      // the whole step is skipped.
      layout()->activate();
      move(centred_origin(main_window->pos(), main_window->size(), size()));
    }
  } catch (...) {
    // Left where the window system put it.
  }
}

}  // namespace gui
