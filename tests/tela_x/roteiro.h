// A test's script on a thread of its own: it sends real input to the X server and waits for
// what the screen does, while the user-interface thread runs the event loop (and the nested
// loops of the package's boxes, which would otherwise hold the test up until closed).
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace tela_x {

// Runs `f` on the user-interface thread and returns its result; the script waits for it. On
// the user-interface thread itself (a check made of other checks) `f` simply runs.
template <typename F>
std::invoke_result_t<F> NaTela(F f) {
  using R = std::invoke_result_t<F>;
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) return f();
  if constexpr (std::is_void_v<R>) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(f),
                              Qt::BlockingQueuedConnection);
  } else {
    R r{};
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(f),
                              Qt::BlockingQueuedConnection, &r);
    return r;
  }
}

// Waits until `pronto` holds, asking again after each short pause: on the calling thread
// (EsperaAqui) or on the user-interface thread (Espera). True when it held; false when
// kPrazoMs passed (a failure, never a pass).
bool EsperaAqui(const std::function<bool()>& pronto);
bool Espera(const std::function<bool()>& pronto);

// How long Espera waits before it gives up.
inline constexpr int kPrazoMs = 30000;

// Runs `roteiro` on a new thread while this thread, the user-interface thread, runs the event
// loop. Returns once `roteiro` has ended; a box or list it left open is closed first, so the
// loop can end. An exception out of `roteiro` is reported as a test failure.
void ExecutaRoteiro(const std::function<void()>& roteiro);

}  // namespace tela_x
