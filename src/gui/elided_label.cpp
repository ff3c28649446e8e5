/*
 * Each line of text is cut to the present width only while painting, and the tooltip is set only
 * while some line is cut. That depends on both text and width, so set_full_text and resizeEvent
 * each work the tooltip out again.
 */
#include "gui/elided_label.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QResizeEvent>
#include <QStringList>
#include <QStyle>

namespace gui {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  // Plain text keeps markup from being interpreted, so the measured characters are the ones drawn.
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
}

void ElidedLabel::set_full_text(const QString& text) {
  setText(text);
  update_tooltip();
}

bool ElidedLabel::is_elided() const {
  const QFontMetrics metrics(font());
  const int room = contentsRect().width();
  for (const auto& line : text().split(QLatin1Char('\n')))
    if (metrics.horizontalAdvance(line) > room) return true;
  return false;
}

QSize ElidedLabel::minimumSizeHint() const {
  // Zero width lets a layout shrink the label below its text.
  return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFontMetrics metrics(font());
  const QRect room = contentsRect();
  QStringList shown;
  for (const auto& line : text().split(QLatin1Char('\n')))
    shown << metrics.elidedText(line, Qt::ElideRight, room.width());
  style()->drawItemText(&painter, room, static_cast<int>(alignment()), palette(), isEnabled(),
                        shown.join(QLatin1Char('\n')), foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  update_tooltip();
}

void ElidedLabel::update_tooltip() {
  setToolTip(is_elided() ? text() : QString());
}

}  // namespace gui
