// Drives a real box of the message-box service from inside its modal loop: waits on the event
// loop until the box is up, then hands it to the test.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <memory>

namespace ferlun::testing {

// Once the modal dialog is shown and active, runs `age` on it (which must answer or close it).
// Gives up after a minute without touching anything; the test then waits for ctest's limit.
inline void QuandoACaixaAparecer(std::function<void(QDialog&)> age) {
  auto relogio = std::make_shared<QElapsedTimer>();
  relogio->start();
  auto espera = std::make_shared<std::function<void()>>();
  *espera = [age, relogio, espera] {
    auto* caixa = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (caixa == nullptr || !caixa->isVisible() || !caixa->isActiveWindow()) {
      if (relogio->elapsed() < 60'000) QTimer::singleShot(5, *espera);
      return;
    }
    age(*caixa);
    *espera = nullptr;  // breaks the cycle once done
  };
  QTimer::singleShot(0, *espera);
}

}  // namespace ferlun::testing
