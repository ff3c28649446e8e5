// Qt's own widgets speak Korean like the rest of the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>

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

}  // namespace
