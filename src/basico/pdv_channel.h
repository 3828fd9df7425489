// The terminal-side channel: the queues a module shares with the point-of-sale terminals.
//
//   requests  "Kovra/queues/pdvwr." + module number in base 36   created and read here, tag '2'
//   answers   "Kovra/queues/pdvrd." + module number in base 36   opened and written here, tag '1'
//
// (329 gives "95"; the names are seen from the terminals' side.) Both are opened with 0x41, or
// in the old format (3 for the reader, 5 for the writer) when the build flavour is "legado".
// The mechanics (slots, frames, cipher, send-with-retry, reopening) are basico/queue_channel.h;
// this side adds the queue-wait alarm: a request whose "TimeStamp:" field says it waited
// `rxmaxespera` seconds or more in the queue is late, and the operator is told when requests
// start and stop arriving late.
//
// Settings, read once at start from section "geral" of "/kovra/./config/kovracfg.ini":
//   rxmaxespera  10  seconds of waiting from which a request counts as late
//   rxtrnalerta  10  the alarm is also shown as a status message once every this many late ones
//   rxtrnnormal  10  this many on-time requests in a row after lateness end the alarm
// Values below 1 count as 1 (the counters run modulo these settings).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "basico/module_meta.h"
#include "basico/queue_channel.h"
#include "qxpr/mutex.h"
#include "qxpr/result.h"
#include "qxpr/thread.h"

// Starts the terminal channel of the module described by `md` (`tam_md` must be
// sizeof(QX_BASICO_META), or the process aborts with "TamMd == sizeof (QX_BASICO_META)"):
// names, settings, mutexes, the requests queue (failure: "Falha na inicializacao da
// comunicacao interna (%d)" at level 16 and as a status message of
// "IniciaComunicacaoPdv_Forbidden", then the assertion "Rc == QX_OK"); then, in the
// background, the answers queue (looked for every 200 ms until the terminal side has created
// it) and the kind-1 control message on it (basico::CanalFila::ConectaEmSegundoPlano). It
// returns once the requests queue exists, never waiting for a terminal: an answer sent before
// the answers queue exists waits for it as any send does (20 attempts 200 ms apart).
// `ganchos` is what RecebeMsgPdv works with: the hub lock (Gsemaforo), the dispatcher that
// gets each request, the work-area reset; it is copied. Never returns on failure.
void IniciaComunicacaoPdv(const QX_BASICO_META* md, std::size_t tam_md,
                          const basico::CanalGanchos& ganchos);

// True once the answers queue has been found and the hub announced on it.
bool ComunicacaoPdvConectada();

// Reads the next request into `buf` (`size` bytes; the caller's) and returns its length. A
// kind-1 control message is answered with the 8192 control message and not returned; a
// request too long for the buffer, malformed or empty is dropped with "Erro - QX_MsgQueueRead
// retornou %d" (level 16 and status message); any other read failure ends the process with
// the same text and an assertion. Each request is deciphered, dumped with tag '2' (header and
// length, or whole for module kinds 3 and 5) and passed through the queue-wait alarm.
// Returns 0 only when FinalizaComunicacaoPdv stops the channel. Blocks.
std::uint16_t recebe_pdv(std::uint8_t* buf, std::size_t size);

// Sends the answer of `length` bytes at `msg` (the caller keeps it): dump with tag '1', frame
// with the route number of header bytes 12..14, encipher, send-with-retry. An answer longer
// than 32 766 bytes gets "Mensagem TX-PDV excedeu tamanho maximo permitido (%u)" (level 17)
// and is not sent. An answer still undelivered after 20 attempts is dropped.
void EnviaMensagemPdv(const void* msg, std::size_t length);

// Send-and-clear: EnviaMensagemPdv, then zeroes the first `length` bytes of `msg`.
void EnviaELimpaPdv(void* msg, std::size_t length);

// One send attempt on `slot` (SlotRespostasPdv()): see basico::CanalFila::EnviaFila. With a
// `controle` of 4096 or 8192 a control message, with 0 the `length` bytes of `frame` as they
// are (already framed and enciphered). It takes no lock itself: send-with-retry calls it under
// the send mutex, and any other caller must not run beside the channel's senders.
QX_RESULT EnviaPdvQueue(basico::FilaSlot* slot, const void* frame, std::size_t length,
                        std::uint32_t controle);

// The answers slot (for EnviaPdvQueue).
basico::FilaSlot* SlotRespostasPdv();

// The receiving thread (start it with QX_ThreadInit; `arg` is not used): it keeps reading the
// requests queue into an in-process queue, and a handling thread it starts hands each request,
// in order, to the dispatcher under the hub lock, then zeroes its buffer and resets the work
// area before the lock is released (basico::CanalFila::Receptor). So the hub keeps reading
// while a request is handled, and a request read while the hub lock is held elsewhere (at
// start, until the switch channel is ready) waits for it. A failing lock or unlock writes
// "RecebeMsgPdv: Erro '%s' no lock do Gsemaforo" (or "no unlock"; level 17) and ends the
// process with exit status 1.
std::intptr_t RecebeMsgPdv(void* arg);

// Ends the channel: stops and joins `receptor` (the thread running RecebeMsgPdv, or null),
// closes the queues; the channel may be started again. For tests and orderly ends; nothing
// else may use the channel meanwhile.
void FinalizaComunicacaoPdv(QX_THREAD* receptor);

// The hub's stop: gives the requests queue up at once (basico::CanalFila::Desiste). Terminals'
// sends fail from now on (QX_EPIPE, then QX_ENOENT once the queue is closed); the requests
// already sent are still handled and answered. QX_OK, or the failure of the queue's shutdown
// (the channel then reads on).
QX_RESULT DesisteComunicacaoPdv();

// True once the receiving thread has ended after DesisteComunicacaoPdv (or
// FinalizaComunicacaoPdv): every request it read has been handled.
bool ComunicacaoPdvEncerrada();

// The requests found late by the queue-wait alarm since the process started (each wrote its
// "Tempo de espera em fila" text).
std::uint64_t RequisicoesAtrasadasPdv();

// The datagrams the terminals' request queue refused since the process started (senders it
// does not take: docs/queues.md, "Who may send").
std::uint64_t RemetentesRecusadosPdv();

namespace basico {

// The channel settings with their defaults.
struct AjustesAlarme {
  int max_espera = 10;  // rxmaxespera
  int alerta = 10;      // rxtrnalerta
  int normal = 10;      // rxtrnnormal
};

// Reads the settings from section "geral" of the INI file `arquivo`; missing or malformed
// values keep their defaults, values below 1 count as 1.
AjustesAlarme LeAjustesAlarme(const char* arquivo);

// How long the request `msg` (30-byte header, then a run of zero-terminated text fields)
// waited in the queue at `agora` (seconds since 1970): `agora` minus the number after the
// first field beginning with "TimeStamp:" (any case). 0 when there is no such field or its
// value is not a decimal number. Never reads past `msg` or its body length.
std::int64_t EsperaEmFila(std::span<const std::uint8_t> msg, std::int64_t agora);

// The queue-wait alarm: a late counter and a normal counter under the alarm mutex.
class AlarmeFila {
 public:
  // Keeps the settings, zeroes the counters and creates the alarm mutex (its result).
  QX_RESULT Prepara(const AjustesAlarme& ajustes);

  // Counts one request that waited `espera` seconds:
  //   on time (espera < max_espera): while alarming, the normal counter advances modulo
  //     `normal`; when it comes round to 0 the alarm ends with "Tempo de espera em fila
  //     normalizado." (level 16 and status message).
  //   late: "Tempo de espera em fila: %ds. Requisicao em atraso, modulo apresentando
  //     lentidao. " (level 17), also as a status message when the late counter is 0; the late
  //     counter advances modulo `alerta`, the normal counter becomes 0.
  void Registra(std::int64_t espera);

  int Atrasos() const { return atrasos_; }
  // Every late request since Prepara, unlike Atrasos, which comes round to 0.
  std::uint64_t TotalAtrasos() const { return total_atrasos_.load(std::memory_order_relaxed); }
  int Normais() const { return normais_; }
  bool Alarmando() const { return alarmando_; }

 private:
  AjustesAlarme ajustes_{};
  int atrasos_ = 0;
  int normais_ = 0;
  // Alarming from the first late request until the alarm ends. Kept apart from the late
  // counter, which comes round to 0 every `alerta` late requests while still alarming.
  bool alarmando_ = false;
  std::atomic<std::uint64_t> total_atrasos_{0};  // read without the mutex
  QX_MUTEX mutex_{};
};

}  // namespace basico
