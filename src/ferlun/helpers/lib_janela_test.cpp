#include "ferlun/helpers/lib_janela.h"

#include <QApplication>
#include <QWidget>
#include <QCloseEvent>
#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>

namespace ferlun {
namespace {

TEST(RemoveCloseForm, TheWindowSystemCannotCloseTheWindowButTheProgramCan) {
  QWidget janela;
  janela.show();
  RemoveCloseForm(janela);
  RemoveCloseForm(janela);  // a second call changes nothing more
  EXPECT_TRUE(janela.isVisible());
  EXPECT_FALSE(janela.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(janela.windowFlags().testFlag(Qt::WindowTitleHint));
  EXPECT_EQ(janela.children().size(), 1);

  // The frame's close command (or the window manager's shortcut) arrives as a spontaneous
  // close event, delivered the way the application delivers the window system's events.
  QCloseEvent pedido_do_sistema;
  QSpontaneKeyEvent::setSpontaneous(&pedido_do_sistema);
  QApplication::instance()->notify(&janela, &pedido_do_sistema);
  EXPECT_FALSE(pedido_do_sistema.isAccepted());
  EXPECT_TRUE(janela.isVisible());

  EXPECT_TRUE(janela.close());
  EXPECT_FALSE(janela.isVisible());
}

TEST(RemoveCloseForm, AHiddenWindowStaysHidden) {
  QWidget janela;
  RemoveCloseForm(janela);
  EXPECT_FALSE(janela.isVisible());
  EXPECT_FALSE(janela.windowFlags().testFlag(Qt::WindowCloseButtonHint));
}

}  // namespace
}  // namespace ferlun
