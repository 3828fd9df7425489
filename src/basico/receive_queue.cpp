/*
 * Keeps received messages in the caller's byte ring, with a 2-byte little-endian length in front
 * of each, between one writer (Poe) and one reader (Tira). Both run under one recursive mutex: Poe
 * waits on tem_espaco_ and signals tem_dados_, and Tira does the reverse. Prepara must succeed
 * before any other call does anything. Fecha wakes every waiter, and Descarta releases the lock
 * and conditions when no thread is using the queue.
 */
#include "basico/receive_queue.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "qxpr/byte_order.h"

namespace basico {

QX_RESULT FilaRecebidas::Prepara(std::span<std::uint8_t> anel) {
  // A ring of 2 bytes or fewer could not hold a header plus even one byte.
  if (anel.size() <= kTamanhoCabecalho) return QX_EINVAL;
  QX_RESULT rc = QX_MutexCreate(&mutex_, QX_MUTEX_RECURSIVE);  // condition waits need it
  if (rc != QX_OK) return rc;
  rc = QX_CondCreate(&tem_dados_, 0);
  if (rc == QX_OK) {
    rc = QX_CondCreate(&tem_espaco_, 0);
    // If the second condition fails, the first is destroyed, and the mutex below, so nothing stays
    // created.
    if (rc != QX_OK) QX_CondDestroy(&tem_dados_);
  }
  if (rc != QX_OK) {
    QX_MutexDestroy(&mutex_);
    return rc;
  }
  anel_ = anel;
  inicio_ = 0;
  usados_ = 0;
  mensagens_ = 0;
  fechada_ = false;
  preparada_ = true;
  return QX_OK;
}

void FilaRecebidas::Copia(std::size_t pos, std::span<const std::uint8_t> de) {
  // Writes up to the ring's end, then wraps the rest to offset 0; e.g. ring 32, pos 30, 5 bytes
  // puts 2 at 30..31 and 3 at 0..2. With no wrap, the second copy has length zero.
  const std::size_t ate_o_fim = std::min(de.size(), anel_.size() - pos);
  std::memcpy(anel_.data() + pos, de.data(), ate_o_fim);
  std::memcpy(anel_.data(), de.data() + ate_o_fim, de.size() - ate_o_fim);
}

void FilaRecebidas::Le(std::size_t pos, std::span<std::uint8_t> para) {
  const std::size_t ate_o_fim = std::min(para.size(), anel_.size() - pos);
  std::memcpy(para.data(), anel_.data() + pos, ate_o_fim);
  std::memcpy(para.data() + ate_o_fim, anel_.data(), para.size() - ate_o_fim);
}

QX_RESULT FilaRecebidas::Poe(std::span<const std::uint8_t> msg) {
  if (!preparada_) return QX_EINVAL;
  const std::size_t total = kTamanhoCabecalho + msg.size();
  // Checked before locking: a message whose total exceeds the ring could never get room and would
  // wait forever. With a 32-byte ring, 30 bytes fit exactly and 31 do not.
  if (msg.size() > kMaiorMensagem || total > anel_.size()) return QX_EMSGSIZE;
  qxpr::MutexGuard guard(mutex_);
  while (!fechada_ && anel_.size() - usados_ < total) QX_CondWait(&tem_espaco_, &mutex_);
  // Checked again after the wait, so a writer woken by Fecha queues nothing.
  if (fechada_) return QX_ESHUTDOWN;
  std::array<std::uint8_t, kTamanhoCabecalho> cabecalho{};
  qxpr::StoreLE16(cabecalho, 0, static_cast<std::uint16_t>(msg.size()));
  // This is the first free byte; e.g. inicio_ 28, usados_ 10 in a 32-byte ring gives 6.
  const std::size_t fim = (inicio_ + usados_) % anel_.size();
  Copia(fim, cabecalho);
  // The header may end exactly at the ring's end, so the modulo wraps the message start to 0; an
  // empty message stores only its header.
  if (!msg.empty()) Copia((fim + kTamanhoCabecalho) % anel_.size(), msg);
  usados_ += total;
  ++mensagens_;
  QX_CondSignal(&tem_dados_);
  return QX_OK;
}

QX_RESULT FilaRecebidas::Tira(std::span<std::uint8_t> buf, std::size_t* tamanho) {
  if (!preparada_ || tamanho == nullptr) return QX_EINVAL;
  *tamanho = 0;
  qxpr::MutexGuard guard(mutex_);
  while (!fechada_ && mensagens_ == 0) QX_CondWait(&tem_dados_, &mutex_);
  // Tests the count, not fechada_, so after Fecha the remaining messages are still handed out
  // before QX_ESHUTDOWN.
  if (mensagens_ == 0) return QX_ESHUTDOWN;
  std::array<std::uint8_t, kTamanhoCabecalho> cabecalho{};
  Le(inicio_, cabecalho);
  const std::size_t n = qxpr::LoadLE16(cabecalho, 0);
  const std::size_t copiados = std::min(n, buf.size());
  if (copiados > 0) Le((inicio_ + kTamanhoCabecalho) % anel_.size(), buf.first(copiados));
  // Advances by the full stored length n, not by copiados, so the part of a message that did not
  // fit in buf is skipped.
  inicio_ = (inicio_ + kTamanhoCabecalho + n) % anel_.size();
  usados_ -= kTamanhoCabecalho + n;
  --mensagens_;
  *tamanho = copiados;
  // Freed bytes may now let a waiting Poe proceed.
  QX_CondSignal(&tem_espaco_);
  return QX_OK;
}

void FilaRecebidas::Fecha() {
  if (!preparada_) return;
  qxpr::MutexGuard guard(mutex_);
  fechada_ = true;
  // Broadcast rather than signal, so every waiting Poe and Tira rechecks fechada_.
  QX_CondBroadcast(&tem_dados_);
  QX_CondBroadcast(&tem_espaco_);
}

void FilaRecebidas::Descarta() {
  if (!preparada_) return;
  // Fields not reset here, such as inicio_ and fechada_, are set again by Prepara.
  QX_CondDestroy(&tem_dados_);
  QX_CondDestroy(&tem_espaco_);
  QX_MutexDestroy(&mutex_);
  anel_ = {};
  usados_ = 0;
  mensagens_ = 0;
  preparada_ = false;
}

std::size_t FilaRecebidas::Mensagens() {
  if (!preparada_) return 0;
  qxpr::MutexGuard guard(mutex_);
  return mensagens_;
}

std::size_t FilaRecebidas::Bytes() {
  if (!preparada_) return 0;
  qxpr::MutexGuard guard(mutex_);
  return usados_;
}

}  // namespace basico
