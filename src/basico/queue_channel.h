// The mechanics of a module's queue channel: one queue the module creates and reads, one it
// opens and writes, as the terminal side (basico/pdv_channel.h) and the switch side
// (mirvak/kov_channel.h) use them.
//
// A channel owns two queue slots. The reading slot is created at start and lives as long as
// the channel. The writing slot is opened at start (waiting until its reader exists), and,
// after a failed write, closed and opened again lazily before the next one, so a peer that
// restarts is found again without anyone noticing beyond a status message.
//
// Frames: what arrives is exactly the message, enciphered as a whole with the queue payload
// cipher (biblkovra/queue_cipher.h); what leaves is a 2-byte little-endian route number (the
// decimal value of the header's bytes 12..14) followed by the message, enciphered as a whole.
// docs/queues.md describes both for the peers.
//
// Threads: the receiving thread is the only reader; it puts each message into a bounded
// in-process queue (basico/receive_queue.h) and reads on, while a handling thread of its own
// takes the messages in order and hands each to the module under the module lock. So the
// module keeps emptying its queue while a handler runs or waits, and a peer that answers from
// the thread reading its own queue never waits for the module's lock to finish a send. Writes
// may come from any thread; the channel's send mutex makes open, write, close and reopen of the
// writing slot one step.
// Failures are reported with audit entries and status messages naming the side's functions;
// failures the module cannot live with end the process (an assertion, or exit status 1 for
// the hub lock).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "basico/module_meta.h"
#include "basico/receive_queue.h"
#include "biblkovra/msg_queue.h"
#include "biblkovra/queue_cipher.h"
#include "qxpr/memory.h"
#include "qxpr/mutex.h"
#include "qxpr/result.h"
#include "qxpr/thread.h"

namespace basico {

// Frame layout and limits shared by both sides.
inline constexpr std::size_t kRotaOffset = 12;        // route number digits in the header
inline constexpr std::size_t kRotaDigitos = 3;
inline constexpr std::size_t kRotaTamanho = 2;        // route number in front of a sent frame
inline constexpr std::size_t kCabecalhoMensagem = 30;  // header and body length
inline constexpr std::size_t kBufferReceptor = 16384;  // the receiving thread's buffer
// The ring of received messages waiting for the handling thread: 256 of the longest, some
// thousands of ordinary ones. Allocated and touched whole when the receiving thread starts,
// freed when it ends.
inline constexpr std::size_t kAnelRecebidas = std::size_t{4} << 20;
inline constexpr int kTentativasEnvio = 20;
inline constexpr int kPausaEnvioMs = 200;
inline constexpr int kPausaAberturaMs = 200;
static_assert(kRotaOffset + kRotaDigitos <= kCabecalhoMensagem);

// Open flags: new format on both sides, or the old format of the "legado" build flavour
// (a reader that joins split messages, a writer that splits them).
inline constexpr std::uint32_t kFlagsFila = QX_MSGQUEUE_MAILSLOT | QX_MSGQUEUE_PIECES;  // 0x41
inline constexpr std::uint32_t kFlagsLegadoLeitor = QX_MSGQUEUE_MAILSLOT | QX_MSGQUEUE_JOIN;
inline constexpr std::uint32_t kFlagsLegadoEscritor = QX_MSGQUEUE_MAILSLOT | QX_MSGQUEUE_SPLIT;
static_assert(kFlagsFila == 0x41 && kFlagsLegadoLeitor == 3 && kFlagsLegadoEscritor == 5);

// Writes `numero` in base 36 (digits 0-9 then a-z, a leading '-' when negative) into `out`
// with its NUL. QX_ERANGE for more than 4 digits or an `out` too small (`out` then holds "").
// 329 gives "95", 36 gives "10".
QX_RESULT NumeroBase36(int numero, std::span<char> out);

// Builds "<prefix><module number in base 36>" into `out`. QX_ERANGE when it does not fit.
QX_RESULT NomeFila(const char* prefixo, int numero, std::span<char> out);

// Wakes the thread blocked reading the queue `nome` of this process: the queue API has no read
// time-out, and a handle must not be closed under a thread reading it, so the wake-up comes
// through the queue itself as a kind-1 control message. QX_OK, or the failure to open the
// queue or to write to it.
QX_RESULT AcordaLeitorFila(const char* nome);

// The open flags for the build flavour `sabor` (null counts as ""): the old-format flags
// when it is "legado", else 0x41.
std::uint32_t FlagsFila(const char* sabor, bool leitor);

// True when module kind `tipo` dumps whole received frames to the audit (kinds 3 and 5);
// the others dump the header and the length only.
bool DumpCompleto(int tipo);

// The route number of `msg`: the decimal value of its bytes 12..14. The digits are read up to
// the first byte that is no digit, and a message too short to hold a byte counts as ending
// there, so "095" gives 95, "7x9" gives 7 and a 13-byte message gives the value of byte 12.
std::uint16_t NumeroRota(std::span<const std::uint8_t> msg);

// Ends the process the way a failed assertion does: "Assertion failed: <texto>, file <file>,
// line <line>" on standard error, then abort (so the crash report catches it).
[[noreturn]] void FalhaAssercao(const char* texto, const char* file, int line);

// A queue slot: one side of one queue.
struct FilaSlot {
  bool reabrir;                 // writer: the handle was closed after a failed write
  QX_MSGQUEUE* fila;            // null while closed
  std::uint32_t flags;          // open flags
  std::array<char, 64> nome;    // queue name, built once at start
  char tag;                     // channel tag of the audit dumps of this slot
};

// What tells one side from the other: names, tags, limits, texts and function names.
// Format texts take exactly the arguments their comments give.
struct CanalDescricao {
  const char* prefixo_leitura;    // reading slot's name before the module number
  const char* prefixo_escrita;    // writing slot's name before the module number
  char tag_leitura;               // dumps of received frames
  char tag_escrita;               // dumps of sent messages
  std::size_t maximo_envio;       // longest message sent
  const char* funcao_inicio;      // function named by the start failure
  const char* texto_falha_inicio;  // "(%d)": the result of the queue creation
  const char* trace_criacao;      // console trace "(%s) rc %d": reading queue name, result
  const char* trace_abertura;     // console trace "(%s)": writing queue name
  const char* trace_final;        // console trace line printed after the start, or null
  const char* funcao_envia_fila;  // function named by "Erro - DosWriteQueue %d"
  const char* funcao_envia_msg;   // function of the send's dump and texts
  const char* texto_excedeu;      // "(%u)": the length of a message over the limit
  const char* funcao_recebe;      // function of the read's texts and dumps
  const char* funcao_receptor;    // receiving thread: "<name>: Erro '%s' no lock ..."
  // Called at start after the channel settings step (may be null); a failure ends the
  // process with the assertion "Rc == QX_OK".
  QX_RESULT (*prepara)();
  // Called with every received frame after it was deciphered and dumped (may be null).
  void (*pos_leitura)(std::span<const std::uint8_t> msg);
};

// One event of the receiving thread: the hub's handling of the message, under the hub lock.
using CanalEvento = void (*)(std::span<const std::uint8_t> msg, void* dados);

// What the module hands the channel at start for its receiving thread.
struct CanalGanchos {
  QX_MUTEX* semaforo;            // the hub lock, held for each whole event
  CanalEvento evento;            // may be null: the message is read and dropped
  void (*reinicia)(void* dados);  // the work-area reset after each event (may be null)
  void* dados;                   // handed to both
};

// One channel. A side keeps one for the process, zero-initialised (constinit): no destructor
// runs at exit while its threads may still be sending.
class CanalFila {
 public:
  constexpr explicit CanalFila(const CanalDescricao& descricao) noexcept : d_(&descricao) {}
  CanalFila(const CanalFila&) = delete;
  CanalFila& operator=(const CanalFila&) = delete;

  // The channel start up to its reading queue, in this order: console trace switch; metadata
  // check (abort "TamMd == sizeof (QX_BASICO_META)"); names and tags; dump flag; the side's
  // preparation; the send mutex (abort "Rc == QX_OK"); open flags; the queue payload cipher of
  // the installation, the senders it takes (basico/allowed_senders.h; a setting naming nobody
  // is said as "Erro - [Mirvak] <setting> nao existe") and the reading queue, which drops and
  // reports (RelataRecusa) every other sender's datagram (failure: the side's start text at
  // level 16 and as a status message, then abort "Rc == QX_OK"). From its return peers can
  // send: what they send waits in the queue for the receiving thread. The writing queue is
  // not opened yet (Conecta, ConectaEmSegundoPlano). Never returns on failure.
  void Prepara(const QX_BASICO_META* md, std::size_t tam_md, const CanalGanchos& ganchos);

  // Opens the writing queue, tried every 200 ms until its reader exists, then sends the kind-1
  // control message on it (send-with-retry). Each open attempt runs under the send mutex, so a
  // send from another thread meanwhile is safe: it tries the open itself, as after a failed
  // write. Blocks until the queue opened (or ConectaEmSegundoPlano's stop, in Finaliza).
  void Conecta();

  // Conecta on a thread of the channel's own; returns at once. Until the writing queue opens
  // a send waits for it as send-with-retry always does (20 attempts 200 ms apart, then the
  // message is dropped). Finaliza stops and joins the thread. A thread that cannot be started
  // ends the process ("Erro inicializacao interna (1/%d)", level 17 and status message).
  void ConectaEmSegundoPlano();

  // True once Conecta (of either kind) has opened the writing queue and announced the module.
  bool Conectado() const { return conectado_.load(std::memory_order_acquire); }

  // Prepara, then Conecta: the whole start, returning once the peer's queue is open.
  void Inicia(const QX_BASICO_META* md, std::size_t tam_md, const CanalGanchos& ganchos) {
    Prepara(md, tam_md, ganchos);
    Conecta();
  }

  // Reads the next message into `buf` (`size` bytes, at most 65535 used), deciphers and dumps
  // it and returns its length. A kind-1 control message is answered with the kind-2 one;
  // a message too long, malformed or empty is reported and dropped, and so is (unread) a
  // datagram of a sender the queue does not take (RelataRecusa); any other read failure
  // ends the process. Returns 0 only when Finaliza asked the channel to stop, or when Desiste
  // gave the queue up and nothing it held is left. Blocks.
  std::uint16_t Recebe(std::uint8_t* buf, std::size_t size);

  // One send attempt on `slot`: reopens it when needed, then sends the control message
  // `controle` (QX_MSGQUEUE_CONTROL1/2; QX_ENOSYS of an old-format queue counts as sent) or,
  // with 0, the `length` bytes at `frame`. A failed write shows "Erro - DosWriteQueue %d",
  // closes the handle and marks the slot for reopening. Returns the attempt's result. The
  // caller holds the send mutex (or is the start).
  QX_RESULT EnviaFila(FilaSlot* slot, const void* frame, std::size_t length,
                      std::uint32_t controle);

  // Send-with-retry on the writing slot: up to 20 attempts 200 ms apart under the send mutex.
  // Returns the last attempt's result.
  QX_RESULT EnviaComRetentativa(const void* frame, std::size_t length, std::uint32_t controle);

  // Sends `length` bytes of `msg` (the caller keeps them): dump, then the route-number frame,
  // enciphered, with send-with-retry. A message over the side's limit is reported and not
  // sent. The result is not reported: an answer that cannot be delivered is dropped.
  void EnviaMensagem(const void* msg, std::size_t length);

  // EnviaMensagem, then zeroes the first `length` bytes of `msg`.
  void EnviaELimpa(void* msg, std::size_t length);

  // The receiving thread's body. It starts the channel's handling thread, then reads each
  // message as Recebe does and puts it into the in-process queue, waiting only while that
  // queue is full; a kind-1 control message goes in as an empty message, which the handling
  // thread answers in its turn, so the reading never waits for the send mutex. When Finaliza
  // stops the reading it closes the in-process queue, waits for the handling thread to finish
  // what is queued, and returns 0; after Desiste, once the reading queue is empty, it first
  // closes that queue (its name is free again). The handling thread takes the messages in the
  // order they were read and for each data message takes the hub lock, hands the message
  // over, zeroes its buffer, resets the work area and releases the lock. A failing lock or
  // unlock ends the process with exit status 1; so does a handling thread that cannot be
  // started ("Erro inicializacao interna (1/%d)", level 17 and status message); a buffer that
  // cannot be allocated aborts.
  std::intptr_t Receptor();

  // Ends the channel (tests and orderly ends): when `receptor` is not null, asks the receiving
  // thread to stop and joins it (the messages it had read are handled first); then closes
  // both queues and forgets the cipher, so the channel may be started again. Nothing else may
  // use the channel meanwhile.
  void Finaliza(QX_THREAD* receptor);

  // Gives the reading queue up at once, from any thread, while the channel runs (an orderly
  // stop): from now on every peer's send to it fails (QX_EPIPE; once the queue is closed a
  // peer's open gives QX_ENOENT), so a peer sends elsewhere instead of into a queue nobody
  // will read. The messages already sent are still read and handled, in order; then the
  // receiving thread closes the reading queue, waits for the handling thread and ends
  // (Encerrado). The writing queue stays open: answers still go out. Returns QX_OK (also for
  // a second call), or the failure of the queue's shutdown, when the channel reads on.
  QX_RESULT Desiste();

  // True once the receiving thread has ended (after Desiste or Finaliza): every message it
  // read has been handled.
  bool Encerrado() const { return encerrado_.load(std::memory_order_acquire); }

  // The datagrams the reading queue has refused since the process started (senders it does
  // not take). Any thread, at any time, also after the channel ended.
  std::uint64_t Recusas() const { return recusas_.load(std::memory_order_relaxed); }

  FilaSlot* SlotLeitura() { return &leitura_; }
  FilaSlot* SlotEscrita() { return &escrita_; }

 private:
  void CriaFilaLeitura();
  // Opens `slot` when it is closed or marked for reopening; QX_OK or the open's failure.
  // The caller holds the send mutex (or is the start).
  QX_RESULT AbreSlot(FilaSlot* slot);
  static std::intptr_t CorpoConexao(void* canal);
  void ReportaLeitura(QX_RESULT rc);
  // Reports the senders the reading queue refused (an audit entry and a status message with
  // the count since the start and the last sender's ids): at the first refusal, then at most
  // once a minute, at a refusal. Receiving thread only.
  void RelataRecusa();
  // Recebe without answering a kind-1 control message: for one it sets `*controle` (always
  // written) and returns 0.
  std::uint16_t LeMensagem(std::uint8_t* buf, std::size_t size, bool* controle);
  // Answers a peer's kind-1 control message with the kind-2 one, with send-with-retry.
  void RespondeControle();
  void TomaSemaforo(bool lock);
  qxpr::MemPtr<> AlocaOuAborta(std::size_t size);
  std::intptr_t Tratador();
  static std::intptr_t CorpoTratador(void* canal);

  const CanalDescricao* d_;
  FilaSlot leitura_{};
  FilaSlot escrita_{};
  QX_MUTEX envio_{};
  BK_QUEUECIPHER* cifra_ = nullptr;
  CanalGanchos ganchos_{};
  bool dump_completo_ = false;
  bool trace_ = false;
  std::atomic<bool> parar_{false};
  std::atomic<bool> desistir_{false};   // Desiste was called
  // Held by Desiste around the reading queue's shutdown and by the receiving thread around its
  // close of that queue after Desiste: leitura_.fila is read and cleared under it then.
  std::mutex desiste_lock_;
  std::atomic<bool> encerrado_{false};  // the receiving thread has ended
  std::atomic<bool> conectado_{false};  // the writing queue was opened and the module announced
  std::atomic<bool> parar_conexao_{false};  // Finaliza: the background Conecta gives up
  QX_THREAD* conexao_ = nullptr;  // the background Conecta's thread, until Finaliza joins it
  std::atomic<std::uint64_t> recusas_{0};  // refused datagrams seen by the receiving thread
  std::uint64_t recusas_relatadas_ = 0;  // refusals counted by the last report (0: none yet)
  std::int64_t ultimo_relato_recusa_ms_ = 0;  // when it was made (monotonic)
  FilaRecebidas recebidas_;
};

}  // namespace basico
