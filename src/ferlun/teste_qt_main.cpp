// The main of the package's test programs: one QApplication for the whole run (widgets and
// message boxes need it), on the offscreen platform unless the caller chose another.
#include <QApplication>
#include <QEvent>
#include <QtGlobal>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication aplicacao(argc, argv);
  const int resultado = RUN_ALL_TESTS();
  // Objects whose deletion was deferred and never reached (deleteLater, the timer of a
  // single-shot call whose receiver went before it fired) are deleted before the application
  // goes, so that the leak checker only ever reports the package's own leaks.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return resultado;
}
