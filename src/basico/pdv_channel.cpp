/*
 * Builds the terminal channel as one file-level CanalFila from a constant description and
 * implements the queue-wait alarm behind it. The public functions forward to that channel. The
 * description hands it PreparaAlarme, which reads the settings and prepares the file-level
 * AlarmeFila, and RegistraEspera, which feeds the alarm each request's wait in seconds.
 */
#include "basico/pdv_channel.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "basico/audit.h"
#include "basico/kovra_path.h"
#include "basico/prefix.h"
#include "basico/status_message.h"
#include "qxpr/format.h"
#include "qxpr/inifile.h"
#include "qxpr/number.h"

namespace {

// The literal is mapped through BK_KovraPath when it is read, so it resolves inside the root once
// the root is the working directory.
constexpr char kArquivoAjustes[] = "/kovra/./config/kovracfg.ini";
constexpr char kSecaoAjustes[] = "geral";
constexpr char kFuncaoAlarme[] = "recebe_pdv";
constexpr std::size_t kMaximoEnvio = 32766;

constinit basico::AlarmeFila g_alarme;

QX_RESULT PreparaAlarme() {
  return g_alarme.Prepara(basico::LeAjustesAlarme(BK_KovraPath(kArquivoAjustes)));
}

void RegistraEspera(std::span<const std::uint8_t> msg) {
  // Milliseconds are cut to whole seconds, the scale EsperaEmFila expects for `agora`.
  g_alarme.Registra(basico::EsperaEmFila(msg, QX_AuditAgoraMs() / 1000));
}

constexpr basico::CanalDescricao kDescricao{
    "Kovra/queues/pdvwr.",
    "Kovra/queues/pdvrd.",
    '2',
    '1',
    kMaximoEnvio,
    "IniciaComunicacaoPdv_Forbidden",
    "Falha na inicializacao da comunicacao interna (%d)",
    "DosCreateQueue WR (%s) rc %d\n",
    "Entrando loop DosOpenQueue RD (%s)\n",
    "DosOpenQueue RD Reentrada (Kovra/queues/gpdvrd.000) rc 0\n",
    "EnviaPdvQueue",
    "EnviaMensagemPdv",
    "Mensagem TX-PDV excedeu tamanho maximo permitido (%u)",
    "recebe_pdv",
    "RecebeMsgPdv",
    PreparaAlarme,
    RegistraEspera,
};

constinit basico::CanalFila g_canal(kDescricao);

// The alarm counters run modulo these settings, so a setting of 0 or less would divide by zero.
int AoMenosUm(int value) { return std::max(value, 1); }

}  // namespace

void IniciaComunicacaoPdv(const QX_BASICO_META* md, std::size_t tam_md,
                          const basico::CanalGanchos& ganchos) {
  // No terminal has to exist for the hub to start, recover or serve: the answers queue is
  // looked for in the background, and an answer sent before it exists waits for it as any
  // send does.
  g_canal.Prepara(md, tam_md, ganchos);
  g_canal.ConectaEmSegundoPlano();
}

bool ComunicacaoPdvConectada() { return g_canal.Conectado(); }

std::uint16_t recebe_pdv(std::uint8_t* buf, std::size_t size) { return g_canal.Recebe(buf, size); }

void EnviaMensagemPdv(const void* msg, std::size_t length) { g_canal.EnviaMensagem(msg, length); }

void EnviaELimpaPdv(void* msg, std::size_t length) { g_canal.EnviaELimpa(msg, length); }

QX_RESULT EnviaPdvQueue(basico::FilaSlot* slot, const void* frame, std::size_t length,
                        std::uint32_t controle) {
  return g_canal.EnviaFila(slot, frame, length, controle);
}

basico::FilaSlot* SlotRespostasPdv() { return g_canal.SlotEscrita(); }

std::intptr_t RecebeMsgPdv(void*) { return g_canal.Receptor(); }

void FinalizaComunicacaoPdv(QX_THREAD* receptor) { g_canal.Finaliza(receptor); }

QX_RESULT DesisteComunicacaoPdv() { return g_canal.Desiste(); }

bool ComunicacaoPdvEncerrada() { return g_canal.Encerrado(); }

std::uint64_t RequisicoesAtrasadasPdv() { return g_alarme.TotalAtrasos(); }

std::uint64_t RemetentesRecusadosPdv() { return g_canal.Recusas(); }

namespace basico {

AjustesAlarme LeAjustesAlarme(const char* arquivo) {
  const AjustesAlarme defaults;
  AjustesAlarme a;
  // Defaults come from a default-constructed AjustesAlarme, so a missing key keeps 10.
  a.max_espera = AoMenosUm(QX_InifileGetInt(kSecaoAjustes, "rxmaxespera", defaults.max_espera, arquivo));
  a.alerta = AoMenosUm(QX_InifileGetInt(kSecaoAjustes, "rxtrnalerta", defaults.alerta, arquivo));
  a.normal = AoMenosUm(QX_InifileGetInt(kSecaoAjustes, "rxtrnnormal", defaults.normal, arquivo));
  return a;
}

std::int64_t EsperaEmFila(std::span<const std::uint8_t> msg, std::int64_t agora) {
  std::string_view value;
  if (QX_PrefixoBusca("TimeStamp:", msg, &value) != QX_OK) return 0;
  std::int64_t sent = 0;
  // A signed value is refused as not a plain decimal number, and the wait is then 0.
  if (QX_StrToI64(value.data(), value.size(), 10, &sent) != QX_OK || value.front() == '-' ||
      value.front() == '+') {
    return 0;
  }
  // With agora 1000 and a TimeStamp of 985 the wait is 15, late under the default 10; a stamp in
  // the future gives a negative wait, which counts as on time.
  return agora - sent;
}

QX_RESULT AlarmeFila::Prepara(const AjustesAlarme& ajustes) {
  // The settings are floored again because Prepara may be given settings that did not come through
  // LeAjustesAlarme.
  ajustes_ = AjustesAlarme{AoMenosUm(ajustes.max_espera), AoMenosUm(ajustes.alerta),
                           AoMenosUm(ajustes.normal)};
  atrasos_ = 0;
  normais_ = 0;
  alarmando_ = false;
  total_atrasos_.store(0, std::memory_order_relaxed);
  return QX_MutexCreate(&mutex_, QX_MUTEX_RECURSIVE);
}

void AlarmeFila::Registra(std::int64_t espera) {
  qxpr::MutexGuard guard(mutex_);
  if (espera < ajustes_.max_espera) {
    if (!alarmando_) return;
    normais_ = (normais_ + 1) % ajustes_.normal;
    // With normal 10, the tenth on-time request in a row brings the counter round to 0 and ends
    // the alarm.
    if (normais_ != 0) return;
    // Zeroing the late counter makes the next late request show its status message again.
    atrasos_ = 0;
    alarmando_ = false;
    constexpr char kNormal[] = "Tempo de espera em fila normalizado.";
    QX_AuditEntrada(QX_AUDIT_AVISO, kNormal, "", kFuncaoAlarme, __FILE__, __LINE__);
    QX_MensagemStatus("", kFuncaoAlarme, __FILE__, __LINE__, kNormal);
    return;
  }
  const auto seconds = static_cast<int>(
      std::min<std::int64_t>(espera, std::numeric_limits<int>::max()));
  char text[128];
  QX_StrPrintf(text, sizeof text,
               "Tempo de espera em fila: %ds. Requisicao em atraso, modulo apresentando lentidao. ",
               seconds);
  QX_AuditEntrada(QX_AUDIT_ERRO, text, "", kFuncaoAlarme, __FILE__, __LINE__);
  // With alerta 10 the status message goes out for the 1st, 11th, 21st and so on late request of
  // an alarm.
  if (atrasos_ == 0) QX_MensagemStatus("", kFuncaoAlarme, __FILE__, __LINE__, text);
  atrasos_ = (atrasos_ + 1) % ajustes_.alerta;
  total_atrasos_.fetch_add(1, std::memory_order_relaxed);
  // One late request breaks the on-time run, so ending the alarm needs a fresh full run.
  normais_ = 0;
  alarmando_ = true;
}

}  // namespace basico
