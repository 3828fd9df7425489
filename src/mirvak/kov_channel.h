// The switch-side channel: the queues the hub shares with the platform's central switch.
//
//   switch answers in  "Kovra/queues/kovwr." + module number in base 36   created and read, tag '6'
//   requests out       "Kovra/queues/kovrd." + module number in base 36   opened and written, tag '5'
//
// ("kovwr.95" and "kovrd.95" for the hub.) Open flags, frames, cipher, send-with-retry and
// reopening are those of the terminal side (basico/queue_channel.h); this side has no
// queue-wait alarm, sends at most 12 286 message bytes and has a send mutex of its own.
//
// Each switch message is handed, under the hub lock, to the hub's switch handler
// (`TrataMsgKov`). When the handler asks for an error answer to the terminal, the hub's
// error-answer call-back composes it (status 255 and the handler's answer index, on the switch
// message's header) and sends it with the terminal channel's send-and-clear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "basico/module_meta.h"
#include "basico/queue_channel.h"
#include "qxpr/mutex.h"
#include "qxpr/result.h"
#include "qxpr/thread.h"

// The switch handler: handles the switch message `msg` and returns 0 when it is handled
// (answered or discarded), or non-zero with the answer index in `*indice` when the terminal
// must get an error answer.
using QX_TRATA_MSG_KOV = int (*)(std::span<const std::uint8_t> msg, int* indice, void* dados);

// Composes the error answer of index `indice` for the transaction of switch message `msg` and
// sends it to the terminal.
using QX_RESPONDE_ERRO_KOV = void (*)(std::span<const std::uint8_t> msg, int indice, void* dados);

// What the hub hands the switch channel at start; copied.
struct QX_CANAL_KOV_GANCHOS {
  QX_MUTEX* semaforo;                  // the hub lock (Gsemaforo), held for each message
  QX_TRATA_MSG_KOV trata;              // null: TrataMsgKovPadrao
  QX_RESPONDE_ERRO_KOV responde_erro;  // null: no error answer is sent
  void (*reinicia)(void* dados);       // the work-area reset after each message (may be null)
  void* dados;                         // handed to the three call-backs
};

// Starts the switch channel of the module described by `md` (`tam_md` must be
// sizeof(QX_BASICO_META), or the process aborts with "TamMd == sizeof (QX_BASICO_META)"): the
// switch-answers queue (failure: "Falha na inicializacao da comunicacao kov interna (%d)" at
// level 16 and as a status message of "IniciaComunicacaoKov_Forbidden", then the assertion
// "Rc == QX_OK"), the requests queue (waited for, every 200 ms, until the switch has created
// it) and the kind-1 control message on it. Never returns on failure.
void IniciaComunicacaoKov(const QX_BASICO_META* md, std::size_t tam_md,
                          const QX_CANAL_KOV_GANCHOS& ganchos);

// The two halves of IniciaComunicacaoKov, for a start that has something to do once the
// switch-answers queue exists and before the switch is there: PreparaComunicacaoKov creates
// that queue (failures as above; the switch's answers wait in it from now on),
// ConectaComunicacaoKov waits for the switch's requests queue and announces the hub on it.
void PreparaComunicacaoKov(const QX_BASICO_META* md, std::size_t tam_md,
                           const QX_CANAL_KOV_GANCHOS& ganchos);
void ConectaComunicacaoKov();

// Reads the next switch message into `buf` (`size` bytes; the caller's) and returns its
// length; as recebe_pdv (control messages answered, too long, malformed or empty messages
// dropped with "Erro - QX_MsgQueueRead retornou %d" of "recebe_kov", other failures end the
// process) with dumps of tag '6' and no queue-wait alarm. Returns 0 only when
// FinalizaComunicacaoKov stops the channel. Blocks.
std::uint16_t recebe_kov(std::uint8_t* buf, std::size_t size);

// Sends the request of `length` bytes at `msg` (the caller keeps it) to the switch: dump with
// tag '5', route-number frame, encipher, send-with-retry. A request longer than 12 286 bytes
// gets "Mensagem TX-KOV excedeu tamanho maximo permitido (%u)" (level 17) and is not sent.
void EnviaMensagemKov(const void* msg, std::size_t length);

// Send-and-clear: EnviaMensagemKov, then zeroes the first `length` bytes of `msg`.
void EnviaELimpaKov(void* msg, std::size_t length);

// One send attempt on `slot` (SlotPedidosKov()), as EnviaPdvQueue; a failed write shows
// "Erro - DosWriteQueue %d" of "EnviaKovQueue".
QX_RESULT EnviaKovQueue(basico::FilaSlot* slot, const void* frame, std::size_t length,
                        std::uint32_t controle);

// The requests-out slot (for EnviaKovQueue).
basico::FilaSlot* SlotPedidosKov();

// The receiving thread (start it with QX_ThreadInit; `arg` is not used): it keeps reading the
// switch-answers queue while a handling thread of its own gives each switch message, in
// order, to the switch handler under the hub lock (basico::CanalFila::Receptor), and to the
// error-answer call-back when the handler asks for it; then the buffer is zeroed and the work
// area reset. So the switch never waits on the hub lock to finish sending an answer, even
// while a terminal request's handler waits for the switch to read. A failing lock or unlock
// writes "RecebeMsgKov: Erro '%s' no lock do Gsemaforo" (or "no unlock"; level 17) and
// ends the process with exit status 1.
std::intptr_t RecebeMsgKov(void* arg);

// Ends the channel: stops and joins `receptor` (or null), closes the queues; it may be
// started again. For tests and orderly ends.
void FinalizaComunicacaoKov(QX_THREAD* receptor);

// The datagrams the switch answers' queue refused since the process started (senders it does
// not take: docs/queues.md, "Who may send").
std::uint64_t RemetentesRecusadosKov();

// The switch handler until the hub's own is registered: every switch message is treated as
// one whose transaction has no time-out entry: "Mensagem descartada. Falha na leitura na
// tabela de timeout. Verificar se transacao ja caiu por timeout." (level 17, "TrataMsgKov"),
// no answer; returns 0.
int TrataMsgKovPadrao(std::span<const std::uint8_t> msg, int* indice, void* dados);
