// The queue between a channel's receiving thread and its handling thread.
//
// The receiving thread only reads the module's queue and puts each message here; the handling
// thread takes them in order and handles each under the module lock. So a handler that waits
// (for the module lock, or on a peer's full queue) never stops the module from reading: a peer
// that answers from the thread that reads its own queue finishes its send at once and goes on
// reading, and the two never wait on each other.
//
// The messages are kept one after the other in a ring of bytes the caller provides: a 2-byte
// little-endian length, then the message, wrapping at the end of the ring. The ring bounds the
// memory; when it is full the receiving thread waits for room (the messages then wait in the
// module's queue, as before), never drops one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "qxpr/condition.h"
#include "qxpr/mutex.h"
#include "qxpr/result.h"

namespace basico {

class FilaRecebidas {
 public:
  // The length in front of each message in the ring, and the longest message it takes.
  static constexpr std::size_t kTamanhoCabecalho = 2;
  static constexpr std::size_t kMaiorMensagem = 0xFFFF;

  constexpr FilaRecebidas() noexcept = default;
  FilaRecebidas(const FilaRecebidas&) = delete;
  FilaRecebidas& operator=(const FilaRecebidas&) = delete;

  // Makes the queue empty and open over `anel` (the caller's; it must outlive the queue's use,
  // up to Descarta), creating its lock and conditions. QX_OK; QX_EINVAL for a ring too small
  // for one message of a header and a byte; the creation failure of the lock or a condition
  // (nothing is left created then).
  QX_RESULT Prepara(std::span<std::uint8_t> anel);

  // Copies `msg` to the end of the queue, waiting while the ring has no room for it.
  //   QX_OK          queued
  //   QX_EMSGSIZE    longer than kMaiorMensagem or than the ring can ever hold: not queued
  //   QX_ESHUTDOWN   the queue was closed (also while waiting): not queued
  //   QX_EINVAL      not prepared
  QX_RESULT Poe(std::span<const std::uint8_t> msg);

  // Takes the oldest message, waiting while the queue is empty and open: copies it into `buf`
  // (at most `buf.size()` bytes; the rest of a longer message is lost) and its copied length
  // to `*tamanho`.
  //   QX_OK          a message (also an empty one)
  //   QX_ESHUTDOWN   the queue is closed and every message was taken; `*tamanho` is 0
  //   QX_EINVAL      not prepared, or a null `tamanho`
  QX_RESULT Tira(std::span<std::uint8_t> buf, std::size_t* tamanho);

  // Closes the queue: Poe refuses from now on (waiting calls return), Tira hands out what is
  // left and then reports the end. Nothing when not prepared.
  void Fecha();

  // Releases the lock and the conditions; no thread may be using the queue. The queue may be
  // prepared again afterwards.
  void Descarta();

  // Messages and bytes (headers included) waiting now.
  std::size_t Mensagens();
  std::size_t Bytes();

 private:
  void Copia(std::size_t pos, std::span<const std::uint8_t> de);  // into the ring at `pos`
  void Le(std::size_t pos, std::span<std::uint8_t> para);         // out of the ring from `pos`

  QX_MUTEX mutex_{};
  QX_COND tem_dados_ = QX_COND_STATIC_INIT;
  QX_COND tem_espaco_ = QX_COND_STATIC_INIT;
  std::span<std::uint8_t> anel_{};
  std::size_t inicio_ = 0;    // ring offset of the oldest message's header
  std::size_t usados_ = 0;    // bytes in use, headers included
  std::size_t mensagens_ = 0;
  bool fechada_ = false;
  bool preparada_ = false;
};

}  // namespace basico
