// The widgets of every test live in one QApplication on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>

#include "gui/look.hpp"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  gui::apply_look(application);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
