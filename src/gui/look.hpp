#pragma once
// The window's look: the Fusion style (the counterpart of the theme "clam"),
// "맑은 고딕" where installed and a Korean fallback list elsewhere, so Korean
// text and the symbols "●", "⚠", "🛠️" render on Linux too.
#include <QAbstractItemView>
#include <QColor>
#include <QFont>
#include <QHeaderView>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <string_view>

class QApplication;
class QFileDialog;
class QWidget;

namespace gui {

// The alignments of the tables' cells.
inline constexpr Qt::Alignment kCentred = Qt::AlignCenter;
inline constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;

// Style, application font and Korean texts for Qt's own widgets; call once
// after the QApplication exists.
void apply_look(QApplication& application);

// Qt's own texts in Korean: the buttons of message boxes ("확인", "취소"),
// the file dialogs, the context menus of entries, and Korean as the locale
// every QLocale() formats with. False when the translation file is missing.
bool use_korean_qt_texts(QApplication& application);

// The two columns of Qt's own file dialog that its translation leaves alone,
// in Korean: a folder's type ("Folder") and the modification time, which Qt
// writes in the system's locale ("21 Dec 2026" on an English desktop). The
// dialog is Qt's own from then on (the platform's dialog speaks the
// desktop's language); on Windows the native dialog stays, in the language
// of Windows.
void use_korean_file_columns(QFileDialog& dialog);

// The font families in order of preference, ending in the system's colour
// emoji font.
QStringList font_families();

// A label that starts with an emoji ("🛠️ 제작 대행"): as it is where the
// system's colour emoji font is installed, its words alone elsewhere. Without
// that font the pictograph draws as an empty box, or, under Wine, leaves the
// whole label blank.
QString emoji_label(std::string_view utf8);

namespace detail {
// `text` without the pictographs (and what joins or styles them) it starts with.
QString _without_leading_emoji(const QString& text);
}  // namespace detail

// "맑은 고딕" (or its stand-in) at `points`, bold when asked.
QFont ui_font(double points, bool bold = false);

// Colour of every warning line of the window.
inline constexpr std::string_view kWarningRed = "#a83232";

QString qt_text(std::string_view utf8);
std::string std_text(const QString& text);
QColor colour(std::string_view hex);

// Background colour of a plain widget, through its palette.
void set_background(QWidget& widget, std::string_view hex);
// Text colour of a label or button, through its palette.
void set_text_colour(QWidget& widget, std::string_view hex);

// Rows as high as the text needs and no higher, so that a trader sees more
// of them at once than the style's roomy default allows.
inline void compact_rows(QTableView& table) {
  table.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table.verticalHeader()->setDefaultSectionSize(table.fontMetrics().height() + 8);
}

}  // namespace gui
