// Terminal requests through the hub's terminal queues, end to end: each input is sent by a
// terminal's end of the queues (enciphered with the installation's key, or as raw bytes that
// decipher to noise), read by the hub's channel (recebe_pdv: read, decipher, queue-wait
// alarm), handled by the hub's dispatcher under the hub lock as the receiving thread hands it
// over, and every answer the hub gives is read back by the terminal and deciphered. The
// switch is not there: what the hub sends it is dropped.
//
// Input: a control byte (bit 0: send raw, not enciphered; bit 1: send the request twice, as a
// terminal repeating itself does), then the request. The terminal must get, in order, exactly
// the answers the hub sent (each framed with its route number), and nothing may crash, block
// or read past a buffer (the sanitizers watch).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "basico/pdv_channel.h"
#include "basico/queue_channel.h"
#include "biblkovra/msg_queue.h"
#include "biblkovra/msg_queue_address.h"
#include "biblkovra/queue_cipher.h"
#include "fuzz_seeds.h"
#include "hub_fuzz_root.h"
#include "mirvak/pdv_requests.h"
#include "mirvak/pdv_reversals.h"
#include "mirvak/pedido_terminal_teste.h"
#include "mirvak/saidas.h"
#include "mirvak/work_area.h"
#include "qxpr/environment.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr char kPedidos[] = "Kovra/queues/pdvwr.95";
constexpr char kRespostas[] = "Kovra/queues/pdvrd.95";

// The terminal's end: the answers reader, the requests writer and the cipher; and the answers
// the hub handed to its channel, oldest first, that the terminal has not read yet.
struct Terminal {
  BK_QUEUECIPHER* cifra = nullptr;
  QX_MSGQUEUE* leitor = nullptr;
  QX_MSGQUEUE* escritor = nullptr;
  std::deque<Bytes> respostas;
};

Terminal& Term() {
  static Terminal t;
  return t;
}

// The hub's answer output: remembers the answer, then sends it as the hub does.
void EnviaPdvLembrando(void* msg, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(msg);
  // An answer the channel refuses to send (too long) never reaches the terminal.
  if (n <= 32766) Term().respostas.emplace_back(p, p + n);
  EnviaELimpaPdv(msg, n);
}

void DescartaKov(void* msg, std::size_t n) { std::memset(msg, 0, n); }

// The hub's handling of one request, as its receiving thread does it: under the hub lock, the
// request into the work area, the dispatcher, then the work area reset.
void Trata(std::span<const std::uint8_t> msg) {
  Check(QX_MutexLock(&Gsemaforo) == QX_OK);
  mirvak::AreaTrabalho& a = mirvak::Area();
  const std::size_t n = std::min(msg.size(), a.pdv_entrada.size());
  std::memcpy(a.pdv_entrada.data(), msg.data(), n);
  a.tam_pdv_entrada = n;
  mirvak::AtualizaDataCorrente();
  trata_msg_pdv();
  mirvak::ReiniciaAreaTrabalho();
  Check(QX_MutexUnlock(&Gsemaforo) == QX_OK);
  // A reversal may have started a log search: none may outlive its input.
  mirvak::AguardaBuscasDesfazimento();
}

// Reads every answer the hub sent and checks each against what the hub handed over.
void LeRespostas(Terminal& t) {
  Bytes buf(1 << 16);
  while (!t.respostas.empty()) {
    std::size_t n = 0;
    QX_RESULT rc;
    do {
      rc = QX_MsgQueueRead(t.leitor, buf.data(), buf.size(), &n);
    } while (rc == QX_NEGREQUEST);  // control messages between answers
    Check(rc == QX_OK);
    BK_QueueCipherDecipher(t.cifra, buf.data(), n);
    const Bytes& esperada = t.respostas.front();
    Check(n == esperada.size() + 2);  // the route number, then the answer
    Check(std::equal(esperada.begin(), esperada.end(), buf.begin() + 2));
    t.respostas.pop_front();
  }
}

// A terminal request (control byte 0: enciphered, sent once) of `tipo`/`subtipo` from terminal
// "TERM0001" of company `empresa` with the body strings `campos`.
kovra_fuzz::Semente Pedido(std::uint8_t tipo, std::uint8_t subtipo, const std::string& empresa,
                           const std::vector<std::string>& campos = {}) {
  const std::string m =
      std::string(1, '\0') + mirvak::teste::Pedido(tipo, subtipo, empresa, campos);
  return {m.begin(), m.end()};
}

// Opening and closing a terminal, and wallet transactions, a reversal and confirmations.
std::vector<kovra_fuzz::Semente> Sementes() {
  const std::vector<std::string> carteira = mirvak::teste::Carteira("2", "10.00");
  return {Pedido(1, 1, "EMPRESA1"),          Pedido(1, 3, "EMPRESA2"),
          Pedido(1, 2, "EMPRESA1"),          Pedido(1, 220, "EMPRESA1", carteira),
          Pedido(2, 220, "EMPRESA1", carteira), Pedido(128, 220, "EMPRESA2", carteira),
          Pedido(129, 220, "EMPRESA2", carteira)};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  kovra_fuzz::SemeiaCorpus(*argc, *argv, Sementes());
  const std::string ns = "fzpdv" + std::to_string(::getpid());
  Check(QX_EnvSet(biblkovra::kQueueNamespaceVariable, ns.c_str()) == QX_OK);
  kovra_fuzz::PreparaHub("kovra-fuzz-pdvq-");
  Terminal& t = Term();
  Check(BK_QueueCipherOpen(&t.cifra, ".") == QX_OK);
  // The terminal side makes the answers queue first: the hub waits for it.
  Check(QX_MsgQueueCreate(&t.leitor, kRespostas, 0x41) == QX_OK);
  QX_BASICO_META md{};
  md.versao = "8.0.0.1";
  md.descricao = "fuzz";
  md.sabor = "simulado";
  md.tipo = 1;
  md.numero = 329;
  IniciaComunicacaoPdv(&md, sizeof md, basico::CanalGanchos{&Gsemaforo, nullptr, nullptr, nullptr});
  Check(QX_MsgQueueOpen(&t.escritor, kPedidos, 0x41) == QX_OK);
  mirvak::DefineSaidasPdv({EnviaPdvLembrando, DescartaKov, nullptr});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty request is dropped by the channel (it would wait for the next one), so is one
  // longer than its buffer.
  if (size < 2 || size - 1 > basico::kBufferReceptor) return 0;
  Terminal& t = Term();
  const bool bruto = (data[0] & 1) != 0;
  const int vezes = (data[0] & 2) != 0 ? 2 : 1;
  const Bytes pedido(data + 1, data + size);
  Bytes quadro = pedido;
  if (!bruto) BK_QueueCipherEncipher(t.cifra, quadro.data(), quadro.size());

  Bytes buf(basico::kBufferReceptor);
  for (int i = 0; i < vezes; ++i) {
    Check(QX_MsgQueueWrite(t.escritor, quadro.data(), quadro.size()) == QX_OK);
    const std::uint16_t n = recebe_pdv(buf.data(), buf.size());
    Check(n == pedido.size());
    // Deciphered, the terminal's request arrives whole.
    if (!bruto) Check(std::equal(pedido.begin(), pedido.end(), buf.begin()));
    Trata({buf.data(), n});
    LeRespostas(t);
  }
  return 0;
}
