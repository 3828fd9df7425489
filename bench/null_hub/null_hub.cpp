// kovnullhub: the hub's queue traffic with none of the hub's work, the floor of the end-to-end
// benchmark.
//
//   kovnullhub <root>        (KOVRA_MAILSLOT_NS as for the hub)
//
// It owns the hub's four queues and relays, over the same queue library and cipher, the
// exchanges of one wallet transaction: a terminal request goes to the switch as it is (the
// start at CardQX); CardQX's answer makes a bare acquirer request ("229"); the acquirer's
// answer a bare finish request ("271", "ATUALIZATRN:"); the finish's answer, or any refusal,
// goes back to the terminal; a confirmation goes to the switch twice (one for each network, as
// the hub sends them). Opens and closes are answered at once. No log, audit, time-out, table
// or validation. The leg travels in header byte 16, which the switch repeats and the terminal
// never sees set.
//
// Runs until SIGTERM or SIGINT. Exit status 1 when the queues cannot be made.

#include <signal.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "basico/pdv_message_layout.h"
#include "basico/queue_channel.h"
#include "biblkovra/msg_queue.h"
#include "biblkovra/queue_cipher.h"
#include "qxpr/byte_order.h"

namespace {

namespace msg = basico::pdvmsg;

constexpr int kModulo = 329;
constexpr std::size_t kLeg = msg::kReservado;
constexpr std::size_t kMaximo = 1 << 16;

// One written queue, opened when first needed (its reader makes it) and again after a failure.
class Saida {
 public:
  explicit Saida(std::string nome) : nome_(std::move(nome)) {}
  ~Saida() {
    if (q_ != nullptr) QX_MsgQueueClose(q_);
  }
  void Escreve(std::span<const std::uint8_t> quadro) {
    std::lock_guard hold(mutex_);
    for (int tentativa = 0; tentativa < 200; ++tentativa) {
      if (q_ == nullptr && QX_MsgQueueOpen(&q_, nome_.c_str(), basico::kFlagsFila) != QX_OK) {
        q_ = nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        continue;
      }
      if (QX_MsgQueueWrite(q_, quadro.data(), quadro.size()) == QX_OK) return;
      QX_MsgQueueClose(q_);
      q_ = nullptr;
    }
    std::fprintf(stderr, "kovnullhub: cannot write to %s\n", nome_.c_str());
  }

 private:
  std::string nome_;
  std::mutex mutex_;
  QX_MSGQUEUE* q_ = nullptr;
};

std::string Nome(const char* prefixo) {
  std::array<char, 64> nome{};
  basico::NomeFila(prefixo, kModulo, nome);
  return nome.data();
}

struct Relay {
  BK_QUEUECIPHER* cifra = nullptr;
  QX_MSGQUEUE* pdv_entrada = nullptr;
  QX_MSGQUEUE* kov_entrada = nullptr;
  Saida pdv_saida{Nome("Kovra/queues/pdvrd.")};
  Saida kov_saida{Nome("Kovra/queues/kovrd.")};

  // A frame for the switch or the terminal: route number, then the message; enciphered.
  std::vector<std::uint8_t> Quadro(std::span<const std::uint8_t> m) const {
    std::vector<std::uint8_t> q(m.size() + 2);
    std::uint16_t rota = 0;
    for (std::size_t i = msg::kRota; i < msg::kRota + msg::kTamRota; ++i) rota = rota * 10 + (m[i] - '0');
    qxpr::StoreLE16(q, 0, rota);
    std::memcpy(q.data() + 2, m.data(), m.size());
    BK_QueueCipherEncipher(cifra, q.data(), q.size());
    return q;
  }

  // A request to the switch on the header of `m`, with `corpo` as its body, for leg `leg`.
  void Pede(std::span<const std::uint8_t> m, std::string_view corpo, std::uint8_t leg) {
    std::vector<std::uint8_t> r(msg::kCorpo + corpo.size());
    std::memcpy(r.data(), m.data(), msg::kCorpo);
    std::copy(corpo.begin(), corpo.end(), r.begin() + msg::kCorpo);
    qxpr::StoreLE16(r, msg::kTamCorpo, static_cast<std::uint16_t>(corpo.size()));
    r[msg::kTipo] = 1;  // a request (the answer carried its status there)
    r[kLeg] = leg;
    kov_saida.Escreve(Quadro(r));
  }

  // Reads deciphered messages of `q` into `buf` and hands each to `trata`.
  template <typename F>
  void Le(QX_MSGQUEUE* q, F trata) const {
    std::vector<std::uint8_t> buf(kMaximo);
    for (;;) {
      std::size_t n = 0;
      const QX_RESULT rc = QX_MsgQueueRead(q, buf.data(), buf.size(), &n);
      if (rc == QX_NEGREQUEST) continue;
      if (rc != QX_OK) return;
      BK_QueueCipherDecipher(cifra, buf.data(), n);
      if (n >= msg::kCorpo) trata(std::span<std::uint8_t>(buf.data(), n));
    }
  }

  // Opens and closes are answered at once (status 0, no body) or not at all (sub-kinds 3, 4);
  // everything else goes to the switch: a transaction as its first leg; a confirmation or
  // non-confirmation twice, as the hub tells both networks.
  void Terminais() {
    Le(pdv_entrada, [this](std::span<std::uint8_t> m) {
      const std::uint8_t subtipo = m[msg::kSubtipo];
      if (m[msg::kTipo] == msg::kTipoTransacao && subtipo != msg::kSubCarteiraDigital) {
        if (subtipo != msg::kSubAbre && subtipo != msg::kSubFecha) return;
        m[msg::kTipo] = 0;
        qxpr::StoreLE16(m, msg::kTamCorpo, 0);
        pdv_saida.Escreve(Quadro(m.first(msg::kCorpo)));
        return;
      }
      m[kLeg] = 1;
      const std::vector<std::uint8_t> quadro = Quadro(m);
      kov_saida.Escreve(quadro);
      if (m[msg::kTipo] == msg::kTipoConfirmacao || m[msg::kTipo] == msg::kTipoNaoConfirmacao) {
        kov_saida.Escreve(quadro);
      }
    });
  }

  void Central() {
    using namespace std::string_view_literals;
    Le(kov_entrada, [this](std::span<std::uint8_t> m) {
      const std::uint8_t leg = m[kLeg];
      if (m[msg::kTipo] == 0 && leg == 1) return Pede(m, "229\0"sv, 2);
      if (m[msg::kTipo] == 0 && leg == 2) return Pede(m, "271\0ATUALIZATRN:0\0"sv, 3);
      m[kLeg] = 0;
      pdv_saida.Escreve(Quadro(m));
    });
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kovnullhub <root>\n");
    return 2;
  }
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGTERM);
  sigaddset(&sinais, SIGINT);
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);

  Relay r;
  if (BK_QueueCipherOpen(&r.cifra, argv[1]) != QX_OK ||
      QX_MsgQueueCreate(&r.pdv_entrada, Nome("Kovra/queues/pdvwr.").c_str(), basico::kFlagsFila) != QX_OK ||
      QX_MsgQueueCreate(&r.kov_entrada, Nome("Kovra/queues/kovwr.").c_str(), basico::kFlagsFila) != QX_OK) {
    std::fprintf(stderr, "kovnullhub: the queues cannot be made\n");
    return 1;
  }
  std::thread(&Relay::Terminais, &r).detach();
  std::thread(&Relay::Central, &r).detach();
  int sinal = 0;
  sigwait(&sinais, &sinal);
  return 0;  // the process ends with its threads
}
