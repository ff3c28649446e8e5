/*
 * Gives the windows their Fusion style, Korean-capable fonts and Korean Qt texts, and converts
 * text and colours between the program's UTF-8 and Qt's types. apply_look does the
 * application-wide part at start-up and needs a live QApplication, as do the font queries, whose
 * answers are kept for the rest of the run. ui_font takes its fallback list from font_families,
 * while emoji_label drops a leading pictograph if the emoji font is missing. The date column of
 * the file dialog follows the default locale that use_korean_qt_texts sets.
 */
#include "gui/look.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QPalette>
#include <QStyleFactory>
#include <QTranslator>
#include <QWidget>

#include "base/locations.hpp"
#include "update/update_layout.hpp"

namespace gui {
namespace {

constexpr double kBodyPoints = 10;

// Columns of QFileSystemModel: name, size, type, date modified.
constexpr int kTypeColumn = 2;
constexpr int kModifiedColumn = 3;

// Replaces only the display text of two columns; other roles, other columns and the type of plain
// files come from the source model unchanged.
class KoreanFileColumns : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (files && role == Qt::DisplayRole) {
      // The file system model understands only its own indexes, so the proxy's index is mapped
      // before asking about the file.
      const QModelIndex source = mapToSource(index);
      if (index.column() == kTypeColumn && files->isDir(source)) return QStringLiteral("폴더");
      if (index.column() == kModifiedColumn)
        return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
    }
    return QIdentityProxyModel::data(index, role);
  }
};

// The colour emoji font each system ships.
#ifdef _WIN32
const QString kEmojiFamily = QStringLiteral("Segoe UI Emoji");
#else
const QString kEmojiFamily = QStringLiteral("Noto Color Emoji");
#endif

bool emoji_font_installed() {
  static const bool installed =
      QFontDatabase::families().contains(kEmojiFamily, Qt::CaseInsensitive);
  return installed;
}

}  // namespace

namespace detail {

QString _without_leading_emoji(const QString& text) {
  // Whole code points are needed: most pictographs take two UTF-16 units, and a lone surrogate has
  // no symbol category.
  const QList<uint> points = text.toUcs4();
  qsizetype skip = 0;
  // The pictograph and what joins or styles it: variation selectors, joiners
  // and skin-tone marks.
  for (const uint point : points) {
    // For "🛠️ 제작 대행" the tool sign and its variation selector are skipped, the space ends the loop
    // at skip = 2, and trimming leaves "제작 대행".
    const QChar::Category category = QChar::category(static_cast<char32_t>(point));
    if (category != QChar::Symbol_Other && category != QChar::Symbol_Modifier &&
        category != QChar::Mark_NonSpacing && category != QChar::Mark_Enclosing &&
        category != QChar::Other_Format)
      break;
    ++skip;
  }
  // Text that starts with no pictograph comes back untouched, outer spaces included.
  if (skip == 0) return text;
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()) + skip,
                           points.size() - skip)
      .trimmed();
}

}  // namespace detail

QStringList font_families() {
  static const QStringList families = [] {
    // The first installed Korean family leads; the rest stay as fallbacks for
    // characters it lacks (the emoji font last).
    const QStringList preferred{QStringLiteral("맑은 고딕"), QStringLiteral("Malgun Gothic"),
                                QStringLiteral("Noto Sans CJK KR"), QStringLiteral("NanumGothic"),
                                kEmojiFamily};
    const QStringList installed = QFontDatabase::families();
    QStringList out;
    // Two passes put installed families before missing ones. With only NanumGothic installed, it
    // leads and the other four follow in their listed order.
    for (const auto& family : preferred)
      if (installed.contains(family, Qt::CaseInsensitive)) out << family;
    for (const auto& family : preferred)
      if (!out.contains(family)) out << family;
    return out;
  }();
  return families;
}

QString emoji_label(std::string_view utf8) {
  const QString text = qt_text(utf8);
  return emoji_font_installed() ? text : detail::_without_leading_emoji(text);
}

QFont ui_font(double points, bool bold) {
  QFont font;
  font.setFamilies(font_families());
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

bool use_korean_qt_texts(QApplication& application) {
  // A packaged build carries the file in its runtime folder; a build from
  // source uses the one installed with Qt.
  QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (update::is_packaged_build())
    folder = qt_text(base::path_utf8(update::update_paths().runtime / "translations"));
  // The application owns the translator, since installing one does not transfer ownership; a
  // failed load deletes it at once.
  auto* korean = new QTranslator(&application);
  if (!korean->load(QStringLiteral("qtbase_ko"), folder)) {
    delete korean;
    return false;  // Qt's own buttons and file dialogs stay in English
  }
  application.installTranslator(korean);
  // Reached only once the translation has loaded, so texts and date formats turn Korean together.
  // QLocale objects built earlier keep their locale.
  QLocale::setDefault(QLocale(QLocale::Korean, QLocale::SouthKorea));
  return true;
}

void use_korean_file_columns([[maybe_unused]] QFileDialog& dialog) {
#ifndef _WIN32
  // Set before the proxy, which works on Qt's own dialog widgets and not on a native dialog.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setProxyModel(new KoreanFileColumns(&dialog));
#endif
}

void apply_look(QApplication& application) {
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
    application.setStyle(fusion);  // when absent the platform style stays, silently
  application.setFont(ui_font(kBodyPoints));
  use_korean_qt_texts(application);
}

QString qt_text(std::string_view utf8) {
  // The length is passed because a string_view need not end in a null character.
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string std_text(const QString& text) {
  return text.toStdString();
}

QColor colour(std::string_view hex) {
  return QColor(qt_text(hex));
}

void set_background(QWidget& widget, std::string_view hex) {
  // Edits a copy of the current palette, so the widget's other colours survive.
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Window, colour(hex));
  widget.setPalette(palette);
  // Without this a plain child widget shows its parent's background and the new colour stays
  // unseen.
  widget.setAutoFillBackground(true);
}

void set_text_colour(QWidget& widget, std::string_view hex) {
  QPalette palette = widget.palette();
  // Labels draw with WindowText and push buttons with ButtonText; setting both lets one function
  // serve either.
  palette.setColor(QPalette::WindowText, colour(hex));
  palette.setColor(QPalette::ButtonText, colour(hex));
  widget.setPalette(palette);
}

}  // namespace gui
