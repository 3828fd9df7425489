// The main of the package's test programs: one QApplication for the whole run (widgets and
// message boxes need it), on the offscreen platform unless the caller chose another.
#include <QApplication>
#include <QtGlobal>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication aplicacao(argc, argv);
  return RUN_ALL_TESTS();
}
