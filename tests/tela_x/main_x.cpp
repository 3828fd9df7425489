// The X tests' main: a virtual X server of this process's own (ctest runs each test as a
// process of its own, so tests in parallel never share a display), Qt on its xcb platform over
// it, then the tests. Listing the tests needs neither.
#include <stdlib.h>

#include <QApplication>

#include <exception>
#include <iostream>
#include <memory>

#include <gtest/gtest.h>

#include "servidor_x.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  std::unique_ptr<tela_x::ServidorX> servidor;
  try {
    servidor = std::make_unique<tela_x::ServidorX>(800, 640);
  } catch (const std::exception& e) {
    std::cerr << "tela_x_tests: " << e.what() << "\n";
    return 1;
  }
  setenv("DISPLAY", servidor->Tela().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("KOVRA_RESPOSTAS");  // the package's boxes are real boxes here
  // The display is the test's own, with no desktop session and so no session bus: without this
  // Qt's D-Bus users would reach a developer's real session bus, or make libdbus try to
  // launch one through the X server (an attempt whose buffer it never frees).
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  QApplication app(argc, argv);
  QApplication::setApplicationName("CfKovra");
  return RUN_ALL_TESTS();
}
