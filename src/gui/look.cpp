#include "gui/look.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

namespace gui {
namespace {

constexpr double kBodyPoints = 10;

}  // namespace

QStringList font_families() {
  static const QStringList families = [] {
    // The first installed Korean family leads; the rest stay as fallbacks for
    // characters it lacks (the emoji font last).
    const QStringList preferred{QStringLiteral("맑은 고딕"), QStringLiteral("Malgun Gothic"),
                                QStringLiteral("Noto Sans CJK KR"), QStringLiteral("NanumGothic"),
                                QStringLiteral("Noto Color Emoji")};
    const QStringList installed = QFontDatabase::families();
    QStringList out;
    for (const auto& family : preferred)
      if (installed.contains(family, Qt::CaseInsensitive)) out << family;
    for (const auto& family : preferred)
      if (!out.contains(family)) out << family;
    return out;
  }();
  return families;
}

QFont ui_font(double points, bool bold) {
  QFont font;
  font.setFamilies(font_families());
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

void apply_look(QApplication& application) {
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
    application.setStyle(fusion);  // when absent the platform style stays, silently
  application.setFont(ui_font(kBodyPoints));
}

QString qt_text(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string std_text(const QString& text) {
  return text.toStdString();
}

QColor colour(std::string_view hex) {
  return QColor(qt_text(hex));
}

void set_background(QWidget& widget, std::string_view hex) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Window, colour(hex));
  widget.setPalette(palette);
  widget.setAutoFillBackground(true);
}

void set_text_colour(QWidget& widget, std::string_view hex) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, colour(hex));
  palette.setColor(QPalette::ButtonText, colour(hex));
  widget.setPalette(palette);
}

}  // namespace gui
