#include "mirvak/shutdown.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "basico/audit.h"
#include "basico/lock_or_exit.h"
#include "basico/pdv_channel.h"
#include "basico/status_message.h"
#include "basico/timeout_scheduler.h"
#include "mirvak/hub_counters.h"
#include "mirvak/saidas.h"
#include "mirvak/service_notify.h"
#include "mirvak/work_area.h"
#include "qxpr/clock.h"
#include "qxpr/format.h"
#include "qxpr/inifile.h"
#include "qxpr/thread.h"

namespace mirvak {
namespace {

constexpr char kArquivoCfg[] = "config/kovracfg.ini";
constexpr char kFuncao[] = "ParaHub";
constexpr std::uint32_t kPassoMs = 50;  // how often the stop looks at what is in flight

void Relata(int nivel, const char* texto) {
  QX_MensagemStatus("", kFuncao, __FILE__, __LINE__, texto);
  QX_AuditEntrada(nivel, texto, "", kFuncao, __FILE__, __LINE__);
}

// The transactions in flight in this process: the counters' figure (a transaction leaves it
// when its record is rewritten, so also while an expired time-out waits for the hub lock),
// or, with the counters off, the armed time-outs.
std::int64_t TransacoesEmVoo() {
  return std::max(Contadores().EmVoo(), QX_SchedulerTimeoutArmadas());
}

// Syncs the file system of the installation root (the working directory): log, mirror and
// audit files written by this process reach the disk before it ends. Returns 0 or the errno.
int SincronizaArquivos() {
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int erro = ::syncfs(fd) == 0 ? 0 : errno;
  ::close(fd);
  return erro;
}

}  // namespace

int LeTempoParada(const char* arquivo) {
  const std::int32_t segundos =
      QX_InifileGetInt("Mirvak", "TempoParadaSegundos", kTempoParadaPadrao, arquivo);
  return std::max<std::int32_t>(segundos, 0);
}

std::array<char, 96> TextoParadaConcluida(std::int64_t em_voo) {
  std::array<char, 96> texto{};
  QX_StrPrintf(texto.data(), texto.size(), "Parada concluida: %lld %s para recuperacao",
               static_cast<long long>(em_voo),
               em_voo == 1 ? "transacao em voo deixada" : "transacoes em voo deixadas");
  return texto;
}

void AnunciaParada(int sinal) {
  char texto[64];
  QX_StrPrintf(texto, sizeof texto, "Parada solicitada (sinal %d)", sinal);
  Relata(QX_AUDIT_AVISO, texto);
}

void ParadaImediata(int sinal) {
  char texto[64];
  QX_StrPrintf(texto, sizeof texto, "Parada imediata (sinal %d)", sinal);
  Relata(QX_AUDIT_AVISO, texto);
  basico::EncerraProcesso(128 + sinal);
}

void ParadaNaInicializacao() {
  Relata(QX_AUDIT_AVISO, "Parada concluida durante a inicializacao");
  basico::EncerraProcesso(0);
}

void ParaHub() {
  const std::int64_t fim = QX_MonotonicMs() + std::int64_t{LeTempoParada(kArquivoCfg)} * 1000;
  NotificaServico(kServicoParando);  // a failure is traced; the stop goes on
  if (const QX_RESULT rc = DesisteComunicacaoPdv(); rc != QX_OK) {
    char texto[80];
    QX_StrPrintf(texto, sizeof texto, "Erro ao liberar a fila de pedidos dos PDVs (%d)", rc);
    Relata(QX_AUDIT_ERRO, texto);
  } else {
    // Every request a terminal managed to send is handled, whatever the time: its send
    // succeeded, so it is not sent elsewhere.
    while (!ComunicacaoPdvEncerrada()) QX_Sleep(kPassoMs);
  }
  // Meanwhile and until every leg in flight has ended, or the time is up, the switch channel
  // and the time-outs go on as before.
  while (TransacoesEmVoo() > 0 && QX_MonotonicMs() < fim) QX_Sleep(kPassoMs);
  // The hub lock is never given back: no event is handled between the last figures and the end.
  TravaOuTermina(kFuncao, true);
  EsvaziaGrupoSync();  // the messages still waiting for their sync leave before the end
  if (ParaEscritorContadores() != QX_OK) {
    Relata(QX_AUDIT_ERRO, "Erro ao encerrar a gravacao das estatisticas");
  }
  Relata(QX_AUDIT_AVISO, TextoParadaConcluida(TransacoesEmVoo()).data());
  if (const int erro = SincronizaArquivos(); erro != 0) {
    char texto[80];
    QX_StrPrintf(texto, sizeof texto, "Erro ao sincronizar os arquivos (%d)", erro);
    Relata(QX_AUDIT_ERRO, texto);
  }
  basico::EncerraProcesso(0);
}

}  // namespace mirvak
