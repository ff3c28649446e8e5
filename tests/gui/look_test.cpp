// Qt's own widgets speak Korean like the rest of the window.
#include <gtest/gtest.h>

#include <QAbstractProxyModel>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "gui/look.hpp"

namespace {

TEST(Look, QtsOwnButtonsAndFileDialogsSpeakKorean) {
  ASSERT_TRUE(gui::use_korean_qt_texts(*qApp)) << "qtbase_ko.qm not found";
  QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  EXPECT_EQ(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("확인"));
  EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("취소"));

  QFileDialog save;
  save.setOption(QFileDialog::DontUseNativeDialog);
  save.setAcceptMode(QFileDialog::AcceptSave);
  EXPECT_TRUE(save.labelText(QFileDialog::Accept).startsWith(QStringLiteral("저장")))
      << gui::std_text(save.labelText(QFileDialog::Accept));  // "저장(&S)"
  EXPECT_TRUE(save.labelText(QFileDialog::Reject).startsWith(QStringLiteral("취소")))
      << gui::std_text(save.labelText(QFileDialog::Reject));
}

// The words Qt's translation lacks: a folder's type and the modification
// time, which Qt writes in the system's locale (the tests run in "C").
TEST(Look, TheFileDialogNamesFoldersAndDatesInKorean) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows' own file dialog names folders and dates in the system's language";
#endif
  ASSERT_TRUE(gui::use_korean_qt_texts(*qApp));
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("백업")));
  QFileDialog dialog(nullptr, QStringLiteral("열기"), dir.path());
  gui::use_korean_file_columns(dialog);
  dialog.setViewMode(QFileDialog::Detail);
  dialog.show();
  auto* files = dialog.findChild<QFileSystemModel*>();
  ASSERT_TRUE(files);
  ASSERT_TRUE(dialog.proxyModel());  // what the dialog's views show
  const QModelIndex source = files->index(dir.path() + QStringLiteral("/백업"));
  ASSERT_TRUE(source.isValid());
  QTRY_VERIFY_WITH_TIMEOUT(files->lastModified(source).isValid(), 5000);
  const auto cell = [&](int column) {
    return dialog.proxyModel()->mapFromSource(source.siblingAtColumn(column)).data().toString();
  };
  EXPECT_EQ(cell(2), QStringLiteral("폴더"));
  EXPECT_EQ(cell(3),
            QLocale(QLocale::Korean).toString(files->lastModified(source), QLocale::ShortFormat));
  EXPECT_TRUE(cell(3).contains(QStringLiteral("오전")) || cell(3).contains(QStringLiteral("오후")))
      << gui::std_text(cell(3));
  EXPECT_EQ(dialog.labelText(QFileDialog::LookIn), QStringLiteral("다음에서 찾기:"));
}

// Where the emoji font is missing, a label keeps its words and nothing that
// would draw as a box: the pictograph goes with its variation selector,
// joiners and skin tone.
TEST(Look, AnEmojiLabelWithoutItsFontKeepsItsWordsOnly) {
  const struct {
    const char* text;
    const char* words;
  } cases[] = {
      {"🛠️ 제작 대행 문의", "제작 대행 문의"},  // with U+FE0F
      {"🛠 제작 대행", "제작 대행"},
      {"👩🏽‍💻 문의", "문의"},  // a skin tone and a joined second pictograph
      {"제작 대행 🛠️", "제작 대행 🛠️"},  // only what the label starts with
      {"사용방법", "사용방법"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gui::std_text(gui::detail::_without_leading_emoji(QString::fromUtf8(c.text))),
              c.words)
        << c.text;
}

}  // namespace
