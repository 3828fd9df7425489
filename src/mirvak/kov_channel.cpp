/*
 * Binds the switch-side channel to one queue-channel object built from a constant description, and
 * routes each switch message to hooks the hub supplies. PreparaComunicacaoKov stores the hooks and
 * prepares the channel with EventoKov and ReiniciaKov as its call-backs. ConectaComunicacaoKov
 * then connects it, and IniciaComunicacaoKov runs both in that order. The send, receive, slot and
 * counter functions all forward to the same object. FinalizaComunicacaoKov ends the channel and
 * clears the stored hooks, so a later start must hand them in again.
 */
#include "mirvak/kov_channel.h"

#include "basico/audit.h"
#include "mirvak/hub_counters.h"

namespace {

// Send limit placed in the description: a request longer than this is refused rather than sent.
constexpr std::size_t kMaximoEnvio = 12286;

constexpr basico::CanalDescricao kDescricao{
    "Kovra/queues/kovwr.",
    "Kovra/queues/kovrd.",
    '6',
    '5',
    kMaximoEnvio,
    "IniciaComunicacaoKov_Forbidden",
    "Falha na inicializacao da comunicacao kov interna (%d)",
    "DosCreateQueue WR Reentrada (%s) rc %d\n",
    "Entrando loop DosOpenQueue RD Reentrada (%s)\n",
    nullptr,
    "EnviaKovQueue",
    "EnviaMensagemKov",
    "Mensagem TX-KOV excedeu tamanho maximo permitido (%u)",
    "recebe_kov",
    "RecebeMsgKov",
    nullptr,
    nullptr,
};

constinit basico::CanalFila g_canal(kDescricao);

// Set at start, before the receiving thread exists; only read afterwards.
QX_CANAL_KOV_GANCHOS g_ganchos{};

// Uses TrataMsgKovPadrao when no handler was given. Because indice starts at 0, a handler that
// returns non-zero without writing it yields index 0 for the error answer.
void EventoKov(std::span<const std::uint8_t> msg, void*) {
  const mirvak::MedeTratamento medida;
  int indice = 0;
  const QX_TRATA_MSG_KOV trata = g_ganchos.trata != nullptr ? g_ganchos.trata : TrataMsgKovPadrao;
  if (trata(msg, &indice, g_ganchos.dados) == 0) return;
  if (g_ganchos.responde_erro != nullptr) g_ganchos.responde_erro(msg, indice, g_ganchos.dados);
}

void ReiniciaKov(void*) {
  if (g_ganchos.reinicia != nullptr) g_ganchos.reinicia(g_ganchos.dados);
}

}  // namespace

void PreparaComunicacaoKov(const QX_BASICO_META* md, std::size_t tam_md,
                           const QX_CANAL_KOV_GANCHOS& ganchos) {
  // Stored first, because EventoKov and ReiniciaKov read g_ganchos rather than the argument.
  g_ganchos = ganchos;
  g_canal.Prepara(md, tam_md, basico::CanalGanchos{ganchos.semaforo, EventoKov, ReiniciaKov, nullptr});
}

void ConectaComunicacaoKov() { g_canal.Conecta(); }

void IniciaComunicacaoKov(const QX_BASICO_META* md, std::size_t tam_md,
                          const QX_CANAL_KOV_GANCHOS& ganchos) {
  PreparaComunicacaoKov(md, tam_md, ganchos);
  ConectaComunicacaoKov();
}

std::uint16_t recebe_kov(std::uint8_t* buf, std::size_t size) { return g_canal.Recebe(buf, size); }

void EnviaMensagemKov(const void* msg, std::size_t length) { g_canal.EnviaMensagem(msg, length); }

void EnviaELimpaKov(void* msg, std::size_t length) { g_canal.EnviaELimpa(msg, length); }

QX_RESULT EnviaKovQueue(basico::FilaSlot* slot, const void* frame, std::size_t length,
                        std::uint32_t controle) {
  return g_canal.EnviaFila(slot, frame, length, controle);
}

basico::FilaSlot* SlotPedidosKov() { return g_canal.SlotEscrita(); }

std::intptr_t RecebeMsgKov(void*) { return g_canal.Receptor(); }

std::uint64_t RemetentesRecusadosKov() { return g_canal.Recusas(); }

void FinalizaComunicacaoKov(QX_THREAD* receptor) {
  g_canal.Finaliza(receptor);
  // Cleared only after Finaliza has stopped the receiver, so no call-back runs with emptied hooks.
  g_ganchos = QX_CANAL_KOV_GANCHOS{};
}

int TrataMsgKovPadrao(std::span<const std::uint8_t>, int*, void*) {
  QX_AuditEntrada(QX_AUDIT_ERRO,
                  "Mensagem descartada. Falha na leitura na tabela de timeout. Verificar se "
                  "transacao ja caiu por timeout.",
                  "", "TrataMsgKov", __FILE__, __LINE__);
  // Returning 0 means EventoKov sends no error answer.
  return 0;
}
