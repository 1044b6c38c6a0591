// Test program of the window and the command-line front end. The window
// tests need one QApplication for the whole program, on the offscreen
// platform so that they never need (or open anything on) a display.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
