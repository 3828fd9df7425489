#include "pdv/pdv_queue.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "basico/queue_channel.h"
#include "qxpr/byte_order.h"

namespace pdv {

namespace {

constexpr char kPrefixoRespostas[] = "Kovra/queues/pdvrd.";
constexpr char kPrefixoPedidos[] = "Kovra/queues/pdvwr.";
constexpr int kPausaAberturaMs = 50;
// An answer frame: the route number and a message of at most 32 766 bytes; more room lets a
// longer (broken) one be recognised and skipped instead of cut.
constexpr std::size_t kBufferResposta = 1 << 16;

QX_RESULT Nome(const char* prefixo, int modulo, std::string* out) {
  std::array<char, 64> nome{};
  const QX_RESULT rc = basico::NomeFila(prefixo, modulo, nome);
  if (rc != QX_OK) return QX_EINVAL;
  *out = nome.data();
  return QX_OK;
}

void Fecha(QX_MSGQUEUE** q) {
  if (*q != nullptr) QX_MsgQueueClose(*q);
  *q = nullptr;
}

// Wakes a reader blocked on queue `nome` once `timeout_ms` have passed, by sending it a
// kind-1 control message (the read then returns QX_NEGREQUEST and the reader sees
// Expirou()). The queue API has no read time-out, and a handle must not be closed under a
// thread reading it, so the wake-up comes through the queue itself.
class Despertador {
 public:
  Despertador(const std::string& nome, int timeout_ms) {
    if (timeout_ms <= 0) return;
    thread_ = std::thread([this, nome, timeout_ms] {
      std::unique_lock lock(mutex_);
      if (cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return fim_; })) {
        return;
      }
      expirou_ = true;
      lock.unlock();
      basico::AcordaLeitorFila(nome.c_str());
    });
  }
  ~Despertador() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      fim_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Despertador(const Despertador&) = delete;
  Despertador& operator=(const Despertador&) = delete;

  bool Expirou() const { return expirou_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool fim_ = false;
  std::atomic<bool> expirou_{false};
  std::thread thread_;
};

}  // namespace

bool RespostaDe(std::span<const std::uint8_t> pedido, std::span<const std::uint8_t> msg) {
  if (pedido.size() < cab::kCorpo || msg.size() < cab::kCorpo) return false;
  return std::equal(pedido.begin() + cab::kTerminal, pedido.begin() + cab::kNumero + 1,
                    msg.begin() + cab::kTerminal);
}

QX_RESULT FilaPdv::Abre(const Destino& destino, int espera_ms, std::unique_ptr<FilaPdv>* out) {
  if (out == nullptr) return QX_EINVAL;
  out->reset();
  std::unique_ptr<FilaPdv> f(new FilaPdv());
  QX_RESULT rc = Nome(kPrefixoRespostas, destino.modulo, &f->nome_leitura_);
  if (rc == QX_OK) rc = Nome(kPrefixoPedidos, destino.modulo, &f->nome_escrita_);
  if (rc != QX_OK) return rc;
  rc = BK_QueueCipherOpen(&f->cifra_, destino.raiz.empty() ? nullptr : destino.raiz.c_str());
  if (rc != QX_OK) return rc;
  rc = QX_MsgQueueCreate(&f->leitura_, f->nome_leitura_.c_str(), basico::kFlagsFila);
  if (rc != QX_OK) return rc;
  rc = f->AbreEscrita(espera_ms);
  if (rc != QX_OK) return rc;
  QX_MsgQueueWriteControl(f->escrita_, QX_MSGQUEUE_CONTROL1);  // the hub answers with kind 2
  f->buffer_.resize(kBufferResposta);
  *out = std::move(f);
  return QX_OK;
}

FilaPdv::~FilaPdv() {
  Fecha(&escrita_);
  Fecha(&leitura_);
  BK_QueueCipherFree(cifra_);
}

QX_RESULT FilaPdv::AbreEscrita(int espera_ms) {
  Fecha(&escrita_);
  const auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(espera_ms, 0));
  for (;;) {
    const QX_RESULT rc = QX_MsgQueueOpen(&escrita_, nome_escrita_.c_str(), basico::kFlagsFila);
    if (rc != QX_ENOENT && rc != QX_ECONNREFUSED) return rc;
    if (std::chrono::steady_clock::now() >= fim) return QX_ENOENT;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPausaAberturaMs));
  }
}

QX_RESULT FilaPdv::Envia(std::span<const std::uint8_t> msg) {
  if (msg.size() < cab::kCorpo || msg.size() > kMaxPedido) return QX_EMSGSIZE;
  if (qxpr::LoadLE16(msg, cab::kTamCorpo) != msg.size() - cab::kCorpo) return QX_EINVAL;
  Bytes quadro(msg.begin(), msg.end());
  BK_QueueCipherEncipher(cifra_, quadro.data(), quadro.size());
  QX_RESULT rc = escrita_ == nullptr ? QX_ENOTCONN
                                     : QX_MsgQueueWrite(escrita_, quadro.data(), quadro.size());
  if (rc == QX_ECONNREFUSED || rc == QX_ENOTCONN || rc == QX_ECONNRESET) {
    rc = AbreEscrita(0);
    if (rc == QX_OK) rc = QX_MsgQueueWrite(escrita_, quadro.data(), quadro.size());
  }
  return rc;
}

QX_RESULT FilaPdv::Le(Recebida* out) {
  std::size_t n = 0;
  const QX_RESULT rc = QX_MsgQueueRead(leitura_, buffer_.data(), buffer_.size(), &n);
  if (rc != QX_OK) return rc;
  BK_QueueCipherDecipher(cifra_, buffer_.data(), n);
  if (n < basico::kRotaTamanho) return QX_EBADMSG;
  out->rota_quadro = qxpr::LoadLE16(buffer_, 0);
  out->mensagem.assign(buffer_.begin() + basico::kRotaTamanho, buffer_.begin() + n);
  return LeResposta(out->mensagem, &out->resposta);
}

QX_RESULT FilaPdv::Aguarda(std::span<const std::uint8_t> pedido, int timeout_ms, Recebida* out) {
  if (out == nullptr || pedido.size() < cab::kCorpo) return QX_EINVAL;
  Despertador despertador(nome_leitura_, timeout_ms);
  for (;;) {
    const QX_RESULT rc = Le(out);
    if (rc == QX_OK && RespostaDe(pedido, out->mensagem)) return QX_OK;
    if (rc == QX_NEGREQUEST) {
      if (despertador.Expirou()) return QX_ETIMEDOUT;
      if (escrita_ != nullptr) QX_MsgQueueWriteControl(escrita_, QX_MSGQUEUE_CONTROL2);
      continue;
    }
    // A message that is not ours, not whole or not valid is skipped; anything else ends.
    if (rc != QX_OK && rc != QX_EBADMSG && rc != QX_EMSGSIZE) return rc;
    if (despertador.Expirou()) return QX_ETIMEDOUT;
  }
}

}  // namespace pdv
