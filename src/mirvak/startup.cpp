#include "mirvak/startup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "basico/audit.h"
#include "basico/bootstrap.h"
#include "basico/lock_or_exit.h"
#include "basico/pdv_channel.h"
#include "basico/status_message.h"
#include "basico/timeout_scheduler.h"
#include "mirvak/compose_pdv.h"
#include "mirvak/hub_counters.h"
#include "mirvak/identity.h"
#include "mirvak/kov_answers.h"
#include "mirvak/kov_channel.h"
#include "mirvak/pdv_requests.h"
#include "mirvak/recovery.h"
#include "mirvak/repeticao.h"
#include "mirvak/saidas.h"
#include "mirvak/timeout_invariant.h"
#include "mirvak/service_notify.h"
#include "mirvak/timeouts.h"
#include "mirvak/work_area.h"
#include "nbibllog/hub_definition.h"
#include "qxpr/format.h"
#include "qxpr/inifile.h"
#include "qxpr/thread.h"
#include "siteconf/hub_tables.h"

namespace mirvak {
namespace {

constexpr char kArquivoCfg[] = "config/kovracfg.ini";
constexpr int kTamChaveTimeout = 15;
constexpr int kPeriodoStatusAtivo = 5;  // seconds between two "Ativo" status lines

TransicaoDia g_transicao;

void Relata(int nivel, const char* funcao, const char* texto) {
  QX_MensagemStatus("", funcao, __FILE__, __LINE__, texto);
  QX_AuditEntrada(nivel, texto, "", funcao, __FILE__, __LINE__);
}

// A start-up failure: its text, then the end of the process without static destructors,
// which the threads already running (warm-up, scheduler, receiving threads) may be using.
[[noreturn]] void FalhaInicio(const char* texto) {
  Relata(QX_AUDIT_ERRO, "inicializa", texto);
  basico::EncerraProcesso(1);
}

void Reinicia(void*) { ReiniciaAreaTrabalho(); }

std::int64_t TimeoutsArmados() { return QX_SchedulerTimeoutArmadas(); }

std::uint64_t RemetentesRecusados() { return RemetentesRecusadosPdv() + RemetentesRecusadosKov(); }

// The live counters' readers and their writer thread. A writer that cannot start is reported
// and the hub goes on without its files.
void IniciaContadores() {
  Contadores().DefineLeitorTimeouts(TimeoutsArmados);
  Contadores().DefineLeitorAlarmes(RequisicoesAtrasadasPdv);
  Contadores().DefineLeitorRecusas(RemetentesRecusados);
  if (IniciaEscritorContadores() != QX_OK) {
    Relata(QX_AUDIT_ERRO, "inicializa", "Erro ao iniciar a gravacao das estatisticas");
  }
}

// A terminal request, under the hub lock: into the work area, then to the dispatcher.
void EventoPdv(std::span<const std::uint8_t> msg, void*) {
  const MedeTratamento medida;
  Contadores().ContaPedido(TipoDoPedido(msg));
  AreaTrabalho& a = Area();
  const std::size_t n = std::min(msg.size(), a.pdv_entrada.size());
  std::memcpy(a.pdv_entrada.data(), msg.data(), n);
  a.tam_pdv_entrada = n;
  AtualizaDataCorrente();
  trata_msg_pdv();
}

// The error answer the switch handler asks for: status 255 and its index on the switch
// message's header.
void RespondeErroKov(std::span<const std::uint8_t> msg, int indice, void*) {
  AreaTrabalho& a = Area();
  std::size_t total = 0;
  if (QX_MontaMsgPDV(255, a.pdv_saida, msg, indice, nullptr, nullptr, &total) == QX_OK) {
    EnviaELimpaPdv(a.pdv_saida.data(), total);
  }
}

// The identity the channels get: only the descriptive fields and the module number, not the
// program's arguments or the trace switch's address.
QX_BASICO_META CopiaCanal(const QX_BASICO_META& meta) {
  QX_BASICO_META c = meta;
  c.argc = 0;
  c.argv = nullptr;
  c.trace_console = nullptr;
  return c;
}

void IniciaThread(QX_THREAD_START corpo) {
  QX_THREAD* thread = nullptr;
  const QX_RESULT rc = QX_ThreadInit(&thread, corpo, nullptr, 0, nullptr);
  if (rc != QX_OK) {
    char texto[64];
    QX_StrPrintf(texto, sizeof texto, "Erro inicializacao interna (1/%d)", rc);
    FalhaInicio(texto);
  }
}

void TraceConsole(int trace_console, const char* texto) {
  if (trace_console == 0) return;
  std::fputs(texto, stdout);
  std::fflush(stdout);
}

// Both channels with their receiving threads. The caller holds the hub lock: the terminal
// channel reads from the moment it runs, but its requests wait for the lock, so none is
// handled while the switch channel still waits for the switch's queue (its writing slot is
// not open yet) and each is handled, in order, once the start-up releases the lock. No
// terminal is waited for (the answers queue is looked for in the background). Once both
// reading queues exist the hub takes requests: a service manager learns it is ready then,
// and, while the switch is awaited, what it waits for.
void IniciaComunicacoes(const QX_BASICO_META& meta, int trace_console) {
  const QX_BASICO_META copia = CopiaCanal(meta);
  TraceConsole(trace_console, "inicializa_comunicacao_pdv\n");
  IniciaComunicacaoPdv(&copia, sizeof copia,
                       basico::CanalGanchos{&Gsemaforo, EventoPdv, Reinicia, nullptr});
  IniciaThread(RecebeMsgPdv);
  TraceConsole(trace_console, "inicializa_comunicacao_kov\n");
  PreparaComunicacaoKov(&copia, sizeof copia,
                        QX_CANAL_KOV_GANCHOS{&Gsemaforo, TrataMsgKov, RespondeErroKov, Reinicia, nullptr});
  NotificaServico(kServicoProntoAguardandoCentral);  // a failure is traced
  ConectaComunicacaoKov();
  IniciaThread(RecebeMsgKov);
}

// Six characters "hhmmss" compared as texts.
int ComparaHora(const char* a, const char* b) { return std::memcmp(a, b, 6); }

}  // namespace

std::array<char, 7> LeHoraTransicao(const char* arquivo) {
  // Room for more than a valid time, so that a longer value stays longer and is refused.
  std::array<char, 64> hora{};
  QX_InifileGetString("HoraTransicao", "Mirvak", kHoraTransicaoPadrao, hora.data(), hora.size(),
                      arquivo);
  return ValidaHoraTransicao(hora.data());
}

std::array<char, 7> ValidaHoraTransicao(std::string_view texto) {
  std::array<char, 7> out{};
  std::memcpy(out.data(), kHoraTransicaoPadrao, 7);
  if (texto.size() != 6) return out;
  int v[3] = {};
  for (int i = 0; i < 6; ++i) {
    const char c = texto[i];
    if (c < '0' || c > '9') return out;
    v[i / 2] = v[i / 2] * 10 + (c - '0');
  }
  if (v[0] > 23 || v[1] > 59 || v[2] > 59) return out;
  std::memcpy(out.data(), texto.data(), 6);
  return out;
}

std::array<char, 64> TextoDiasAtivo(int dias) {
  std::array<char, 64> out{};
  QX_StrPrintf(out.data(), out.size(), "Versao 8.0.0.1 ativo por %d dia%s", dias,
               dias == 1 ? "" : "s");
  return out;
}

bool TransicaoDia::Verifica(const QX_TIME& agora) {
  char hora[8];
  QX_StrPrintf(hora, sizeof hora, "%02u%02u%02u", static_cast<unsigned>(agora.hour) % 100,
               static_cast<unsigned>(agora.minute) % 100, static_cast<unsigned>(agora.second) % 100);
  const int cmp = ComparaHora(hora, hora_.data());
  switch (estado_) {
    case 0:
      estado_ = cmp > 0 ? 2 : 1;
      return false;
    case 1:
      if (cmp <= 0) return false;
      QX_AuditEntrada(QX_AUDIT_AVISO, TextoDiasAtivo(dias_).data(), "", "verifica_novo_dia",
                      __FILE__, __LINE__);
      ++dias_;
      estado_ = 2;
      return true;
    default:
      if (cmp < 0) estado_ = 1;
      return false;
  }
}

void inicializa(const QX_BASICO_META& meta, int trace_console) {
  QX_LogDefinicao definicao{};
  AtualizaDataCorrente();

  if (QX_MutexCreate(&Gsemaforo, QX_MUTEX_ERRORCHECK) != QX_OK) {
    // The fatal text as QX_DisplayFatal shows it, also in the audit, and the end without static
    // destructors (QX_DisplayFatal's exit would run them under the bootstrap's warm-up thread).
    const char* texto = QX_DisplayFatalTexto(9);
    QX_AuditEntrada(QX_AUDIT_ERRO, texto, "", "inicializa", __FILE__, __LINE__);
    env_lin_status(texto);
    basico::EncerraProcesso(9);
  }

  // The module's audit is open already: the bootstrap opened it under the same name and
  // banner. Opening it again would start a second head record without its "Previous:" line.

  ZeraContadorEmpresas();
  BK_EmpresaTabCria(kTamEntradaEmpresa);

  definicao = nbibllog::HubLogDefinition();
  if (QX_LogDefineEstrutura(nullptr, &definicao, sizeof definicao) != QX_OK) {
    FalhaInicio("Erro na definicao da Log");
  }
  // Read once, here: [Mirvak] LogDuravel = 1 makes every insert and rewrite of the log, and
  // its mirror record, wait for stable storage before the hub answers (default 0).
  QX_LogDefineDuravel(nullptr, QX_InifileGetInt("Mirvak", "LogDuravel", 0, kArquivoCfg) == 1);
  // Durable, the writes are synced in groups by one thread and each message waits for its own.
  if (QX_LogDuravel(nullptr) && IniciaGrupoSync() != QX_OK) {
    FalhaInicio("Erro no grupo de sincronizacao da Log");
  }
  if (BK_TerminalTabCria(kTamEntradaTerminal) != QX_OK) {
    FalhaInicio("Erro ao inicializar tabela de terminais");
  }

  // The scheduler is ready before any request is handled: a transaction must find it, or it
  // would be logged and left in flight without a time-out ("Erro ao inserir na tabela de
  // timeout [2]").
  if (QX_SchedulerTimeoutPrepare(kTamChaveTimeout, verifica_timeout, 0) != QX_OK) {
    FalhaInicio("ERRO no QX_SchedulerTimeoutPrepare");
  }

  // No event is handled until both channels are up: the receiving threads read, their
  // handlers wait for this lock.
  TravaOuTermina("inicializa", true);
  IniciaComunicacoes(meta, trace_console);
  g_transicao = TransicaoDia(LeHoraTransicao(kArquivoCfg).data());
  IniciaContadores();
  LeConfiguracaoRepeticao(kArquivoCfg);
  LeConfiguracaoInvariante(kArquivoCfg);
  // What an earlier run left in flight is ended before the first request is handled: its
  // undo messages need the switch channel, and the requests waiting for this lock must not
  // meet those transactions still in flight.
  QX_TIME agora{};
  if (QX_TimeNow(&agora, QX_TIME_LOCAL) == QX_OK) {
    RecuperaTransacoes(agora, g_transicao.Hora());
  } else {
    Relata(QX_AUDIT_ERRO, "inicializa", "Recuperacao na partida: relogio indisponivel");
  }
  TravaOuTermina("inicializa", false);
}

void LacoPrincipal() {
  Relata(QX_AUDIT_AVISO, "main", "Versao 8.0.0.1 ativado corretamente...");
  // A service manager's status line shows the hub at work, with its figures now and then
  // (a failure is traced).
  for (int segundos = 0;; segundos = (segundos + 1) % kPeriodoStatusAtivo) {
    if (segundos == 0) NotificaServico(LinhaStatusAtivo(Contadores().Retrato()));
    QX_Sleep(1000);
    TravaOuTermina("main", true);
    verifica_novo_dia();
    TravaOuTermina("main", false);
    VerificaTimeoutsPeriodico();  // takes the hub lock for its own check
  }
}

}  // namespace mirvak

void verifica_novo_dia(const QX_TIME& agora) { mirvak::g_transicao.Verifica(agora); }

void verifica_novo_dia() {
  QX_TIME agora{};
  if (QX_TimeNow(&agora, QX_TIME_LOCAL) == QX_OK) verifica_novo_dia(agora);
}
