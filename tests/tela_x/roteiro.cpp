#include "roteiro.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace tela_x {

bool Espera(const std::function<bool()>& pronto) {
  return EsperaAqui([&] { return NaTela(pronto); });
}

bool EsperaAqui(const std::function<bool()>& pronto) {
  using Relogio = std::chrono::steady_clock;
  const Relogio::time_point fim = Relogio::now() + std::chrono::milliseconds(kPrazoMs);
  for (;;) {
    if (pronto()) return true;
    if (Relogio::now() >= fim) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

namespace {

// Closes whatever modal box or popup list is still open, innermost first.
void FechaAbertas() {
  for (int i = 0; i < 16; ++i) {
    if (QWidget* lista = QApplication::activePopupWidget()) {
      lista->close();
    } else if (auto* caixa = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      caixa->reject();
    } else {
      return;
    }
  }
}

}  // namespace

void ExecutaRoteiro(const std::function<void()>& roteiro) {
  QEventLoop laco;
  std::thread t([&] {
    try {
      roteiro();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "o roteiro falhou: " << e.what();
    } catch (...) {
      ADD_FAILURE() << "o roteiro falhou";
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&laco] {
          // A box left open runs a loop of its own inside ours, and closing it may let its
          // handler open the next: they are closed until our loop is back on top.
          auto fecha = std::make_unique<QTimer>(&laco);
          QObject::connect(fecha.get(), &QTimer::timeout, &laco, FechaAbertas);
          fecha.release()->start(1);  // owned by the loop
          laco.quit();
        },
        Qt::QueuedConnection);
  });
  laco.exec();
  t.join();
}

}  // namespace tela_x
