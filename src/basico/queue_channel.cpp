#include "basico/queue_channel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "basico/allowed_senders.h"
#include "basico/audit.h"
#include "basico/fault_point.h"
#include "basico/kovra_path.h"
#include "basico/lock_or_exit.h"
#include "basico/status_message.h"
#include "biblkovra/pause.h"
#include "qxpr/byte_order.h"
#include "qxpr/format.h"
#include "qxpr/memory.h"
#include "qxpr/number.h"
#include "qxpr/text.h"

namespace basico {
namespace {

constexpr char kAssercaoMeta[] = "TamMd == sizeof (QX_BASICO_META)";
constexpr char kAssercaoRc[] = "Rc == QX_OK";
constexpr char kAssercaoLeitura[] = "\"Erro critico de leitura em QX_MsgQueueRead\" ? 0 : 0";
constexpr char kAssercaoMemoria[] = "QX_FALSE";
constexpr std::size_t kDigitosBase36 = 4;
constexpr std::size_t kLeituraMaxima = 0xFFFF;  // lengths travel as 16-bit numbers
constexpr std::int64_t kIntervaloRecusasMs = 60'000;  // refused senders: one report a minute

// An audit entry and a status message of the same text.
void AvisaEMostra(int level, const char* text, const char* function, const char* file, int line) {
  QX_AuditEntrada(level, text, "", function, file, line);
  QX_MensagemStatus("", function, file, line, text);
}

// The console trace of the start, when the switch is on.
void Trace(bool on, const char* format, const char* name, int rc) {
  if (!on || format == nullptr) return;
  std::printf(format, name, rc);
  std::fflush(stdout);
}

// The installation root the cipher's key file lives under: the working directory once the
// module works from its root, otherwise the root the environment names.
const char* RaizInstalacao() { return BK_KovraPathAtivo() ? "." : nullptr; }

// Milliseconds of a clock that never goes back.
std::int64_t AgoraMonotonicoMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

QX_RESULT NumeroBase36(int numero, std::span<char> out) {
  if (out.empty()) return QX_ERANGE;
  out[0] = '\0';
  constexpr std::int64_t kMaior = 36 * 36 * 36 * 36 - 1;  // "zzzz"
  const std::int64_t value = numero;
  if (value > kMaior || value < -kMaior) return QX_ERANGE;
  std::array<char, kDigitosBase36 + 2> text{};  // "-", 4 digits, NUL
  if (QX_StrFromI64(text.data(), text.size(), value, 36) != QX_OK) return QX_ERANGE;
  if (QX_StrCopy(out.data(), out.size(), text.data()) == QX_OK) return QX_OK;
  out[0] = '\0';
  return QX_ERANGE;
}

QX_RESULT NomeFila(const char* prefixo, int numero, std::span<char> out) {
  std::array<char, kDigitosBase36 + 2> digits{};
  if (out.empty() || NumeroBase36(numero, digits) != QX_OK) return QX_ERANGE;
  const int n = QX_StrPrintf(out.data(), out.size(), "%s%s", prefixo != nullptr ? prefixo : "",
                             digits.data());
  if (n < 0 || static_cast<std::size_t>(n) >= out.size()) {
    out[0] = '\0';
    return QX_ERANGE;
  }
  return QX_OK;
}

QX_RESULT AcordaLeitorFila(const char* nome) {
  QX_MSGQUEUE* q = nullptr;
  QX_RESULT rc = QX_MsgQueueOpen(&q, nome, kFlagsFila);
  if (rc != QX_OK) return rc;
  rc = QX_MsgQueueWriteControl(q, QX_MSGQUEUE_CONTROL1);
  QX_MsgQueueClose(q);
  return rc;
}

std::uint32_t FlagsFila(const char* sabor, bool leitor) {
  if (sabor == nullptr || std::strcmp(sabor, "legado") != 0) return kFlagsFila;
  return leitor ? kFlagsLegadoLeitor : kFlagsLegadoEscritor;
}

bool DumpCompleto(int tipo) { return tipo == 3 || tipo == 5; }

std::uint16_t NumeroRota(std::span<const std::uint8_t> msg) {
  std::uint16_t value = 0;
  for (std::size_t i = kRotaOffset; i < kRotaOffset + kRotaDigitos && i < msg.size(); ++i) {
    if (msg[i] < '0' || msg[i] > '9') break;
    value = static_cast<std::uint16_t>(value * 10 + (msg[i] - '0'));
  }
  return value;
}

void FalhaAssercao(const char* texto, const char* file, int line) {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", texto, file, line);
  std::fflush(stderr);
  std::abort();
}

// ---- Start ---------------------------------------------------------------------------------

// The reading queue needs its name (empty when the module number did not fit), the
// installation's cipher and the senders it takes: without them no frame could be read, which
// fails the start as a queue that cannot be created does. A setting naming no user or group
// is said first.
void CanalFila::CriaFilaLeitura() {
  QX_RESULT rc = leitura_.nome[0] != '\0' && escrita_.nome[0] != '\0' ? QX_OK : QX_ERANGE;
  if (rc == QX_OK && cifra_ == nullptr) rc = BK_QueueCipherOpen(&cifra_, RaizInstalacao());
  QX_MSGQUEUE_SENDERS remetentes{};
  if (rc == QX_OK) {
    const std::string raiz = BK_KovraPathAtivo() ? "." : BK_KovraRaiz();
    const char* ajuste = "";
    rc = RemetentesPermitidos(raiz.c_str(), &remetentes, &ajuste);
    if (rc != QX_OK) {
      char text[96];
      QX_StrPrintf(text, sizeof text, "Erro - [Mirvak] %s nao existe", ajuste);
      AvisaEMostra(QX_AUDIT_AVISO, text, d_->funcao_inicio, __FILE__, __LINE__);
    }
  }
  if (rc == QX_OK) {
    rc = QX_MsgQueueCreateEx(&leitura_.fila, leitura_.nome.data(), leitura_.flags, &remetentes);
  }
  recusas_relatadas_ = 0;
  if (rc != QX_OK) {
    char text[128];
    QX_StrPrintf(text, sizeof text, d_->texto_falha_inicio, rc);
    AvisaEMostra(QX_AUDIT_AVISO, text, d_->funcao_inicio, __FILE__, __LINE__);
    FalhaAssercao(kAssercaoRc, __FILE__, __LINE__);
  }
  Trace(trace_, d_->trace_criacao, leitura_.nome.data(), rc);
}

void CanalFila::Prepara(const QX_BASICO_META* md, std::size_t tam_md, const CanalGanchos& ganchos) {
  trace_ = QX_TraceConsoleLigado();
  if (md == nullptr || tam_md != sizeof(QX_BASICO_META)) {
    FalhaAssercao(kAssercaoMeta, __FILE__, __LINE__);
  }
  // A name that does not fit stays empty and fails the queue creation below, with its text.
  NomeFila(d_->prefixo_leitura, md->numero, leitura_.nome);
  NomeFila(d_->prefixo_escrita, md->numero, escrita_.nome);
  leitura_.tag = d_->tag_leitura;
  escrita_.tag = d_->tag_escrita;
  dump_completo_ = DumpCompleto(md->tipo);
  if (d_->prepara != nullptr && d_->prepara() != QX_OK) {
    FalhaAssercao(kAssercaoRc, __FILE__, __LINE__);
  }
  if (QX_MutexCreate(&envio_, QX_MUTEX_RECURSIVE) != QX_OK) {
    FalhaAssercao(kAssercaoRc, __FILE__, __LINE__);
  }
  leitura_.flags = FlagsFila(md->sabor, true);
  escrita_.flags = FlagsFila(md->sabor, false);
  ganchos_ = ganchos;
  parar_.store(false, std::memory_order_relaxed);
  desistir_.store(false, std::memory_order_relaxed);
  encerrado_.store(false, std::memory_order_relaxed);
  conectado_.store(false, std::memory_order_relaxed);
  parar_conexao_.store(false, std::memory_order_relaxed);
  CriaFilaLeitura();
}

void CanalFila::Conecta() {
  Trace(trace_, d_->trace_abertura, escrita_.nome.data(), 0);
  for (;;) {
    QX_RESULT rc = QX_OK;
    {
      qxpr::MutexGuard guard(envio_);
      rc = AbreSlot(&escrita_);
    }
    if (rc == QX_OK) break;
    if (parar_conexao_.load(std::memory_order_acquire)) return;
    BK_Pausa(kPausaAberturaMs);
  }
  EnviaComRetentativa(nullptr, 0, QX_MSGQUEUE_CONTROL1);
  conectado_.store(true, std::memory_order_release);
  if (trace_ && d_->trace_final != nullptr) {
    std::fputs(d_->trace_final, stdout);
    std::fflush(stdout);
  }
}

std::intptr_t CanalFila::CorpoConexao(void* canal) {
  static_cast<CanalFila*>(canal)->Conecta();
  return 0;
}

void CanalFila::ConectaEmSegundoPlano() {
  if (const QX_RESULT rc = QX_ThreadInit(&conexao_, CorpoConexao, this, 0, nullptr); rc != QX_OK) {
    char text[64];
    QX_StrPrintf(text, sizeof text, "Erro inicializacao interna (1/%d)", rc);
    AvisaEMostra(QX_AUDIT_ERRO, text, d_->funcao_inicio, __FILE__, __LINE__);
    EncerraProcesso(1);
  }
}

// ---- Sending -------------------------------------------------------------------------------

QX_RESULT CanalFila::AbreSlot(FilaSlot* slot) {
  if (!slot->reabrir && slot->fila != nullptr) return QX_OK;
  QX_MSGQUEUE* fila = nullptr;
  if (const QX_RESULT rc = QX_MsgQueueOpen(&fila, slot->nome.data(), slot->flags); rc != QX_OK) {
    return rc;
  }
  slot->fila = fila;
  slot->reabrir = false;
  return QX_OK;
}

QX_RESULT CanalFila::EnviaFila(FilaSlot* slot, const void* frame, std::size_t length,
                               std::uint32_t controle) {
  if (slot == nullptr) return QX_EINVAL;
  if (const QX_RESULT rc = AbreSlot(slot); rc != QX_OK) return rc;
  QX_RESULT rc = QX_OK;
  if (controle != 0) {
    rc = QX_MsgQueueWriteControl(slot->fila, controle);
    if (rc == QX_ENOSYS) rc = QX_OK;  // an old-format queue has no control messages
  } else {
    rc = QX_MsgQueueWrite(slot->fila, frame, length);
  }
  if (rc == QX_OK) return QX_OK;
  QX_MensagemStatusF("", d_->funcao_envia_fila, __FILE__, __LINE__,
                     QX_TextoStatus("Erro - DosWriteQueue %d", rc));
  QX_MsgQueueClose(slot->fila);
  slot->fila = nullptr;
  slot->reabrir = true;
  return rc;
}

QX_RESULT CanalFila::EnviaComRetentativa(const void* frame, std::size_t length,
                                         std::uint32_t controle) {
  qxpr::MutexGuard guard(envio_);
  QX_RESULT rc = QX_OK;
  for (int attempt = 1; attempt <= kTentativasEnvio; ++attempt) {
    rc = EnviaFila(&escrita_, frame, length, controle);
    if (rc == QX_OK) break;
    if (attempt < kTentativasEnvio) BK_Pausa(kPausaEnvioMs);
  }
  return rc;
}

void CanalFila::EnviaMensagem(const void* msg, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(msg);
  if (bytes == nullptr) length = 0;
  QX_AuditDump(d_->tag_escrita, length, bytes, "", d_->funcao_envia_msg, __FILE__, __LINE__);
  // The limit is checked before the frame is allocated, so an absurd length is refused with
  // its text instead of ending the process on a failed allocation.
  if (length > d_->maximo_envio) {
    char text[128];
    QX_StrPrintf(text, sizeof text, d_->texto_excedeu, static_cast<unsigned>(length));
    QX_AuditEntrada(QX_AUDIT_ERRO, text, "", d_->funcao_envia_msg, __FILE__, __LINE__);
    return;
  }
  qxpr::MemPtr<> frame(static_cast<std::uint8_t*>(QX_MemMallocEx(length + kRotaTamanho, 0, 0)));
  if (!frame) {
    QX_MensagemStatus("", d_->funcao_envia_msg, __FILE__, __LINE__, "Erro - QX_MemMallocEx");
    FalhaAssercao(kAssercaoMemoria, __FILE__, __LINE__);
  }
  const std::span<const std::uint8_t> message(bytes, length);
  qxpr::StoreLE16({frame.get(), kRotaTamanho}, 0, NumeroRota(message));
  if (length > 0) std::memcpy(frame.get() + kRotaTamanho, bytes, length);
  BK_QueueCipherEncipher(cifra_, frame.get(), length + kRotaTamanho);
  EnviaComRetentativa(frame.get(), length + kRotaTamanho, 0);
}

void CanalFila::EnviaELimpa(void* msg, std::size_t length) {
  EnviaMensagem(msg, length);
  if (msg != nullptr && length > 0) std::memset(msg, 0, length);
}

// ---- Receiving -----------------------------------------------------------------------------

void CanalFila::ReportaLeitura(QX_RESULT rc) {
  char text[64];
  QX_StrPrintf(text, sizeof text, "Erro - QX_MsgQueueRead retornou %d", rc);
  AvisaEMostra(QX_AUDIT_AVISO, text, d_->funcao_recebe, __FILE__, __LINE__);
  if (rc != QX_EMSGSIZE && rc != QX_EBADMSG) FalhaAssercao(kAssercaoLeitura, __FILE__, __LINE__);
}

void CanalFila::RelataRecusa() {
  const std::int64_t agora = AgoraMonotonicoMs();
  if (recusas_relatadas_ != 0 && agora - ultimo_relato_recusa_ms_ < kIntervaloRecusasMs) return;
  QX_MSGQUEUE_REFUSALS r{};
  if (QX_MsgQueueRefusals(leitura_.fila, &r) != QX_OK) return;
  ultimo_relato_recusa_ms_ = agora;
  recusas_relatadas_ = r.count;
  char text[128];
  QX_StrPrintf(text, sizeof text, "Remetente recusado: %llu recusas, ultimo uid %d gid %d pid %d",
               static_cast<unsigned long long>(r.count), static_cast<int>(r.uid),
               static_cast<int>(r.gid), static_cast<int>(r.pid));
  AvisaEMostra(QX_AUDIT_AVISO, text, d_->funcao_recebe, __FILE__, __LINE__);
}

std::uint16_t CanalFila::Recebe(std::uint8_t* buf, std::size_t size) {
  for (;;) {
    bool controle = false;
    const std::uint16_t length = LeMensagem(buf, size, &controle);
    if (!controle) return length;
    RespondeControle();
  }
}

void CanalFila::RespondeControle() { EnviaComRetentativa(nullptr, 0, QX_MSGQUEUE_CONTROL2); }

std::uint16_t CanalFila::LeMensagem(std::uint8_t* buf, std::size_t size, bool* controle) {
  *controle = false;
  size = std::min(size, kLeituraMaxima);
  std::size_t length = 0;
  for (;;) {
    if (size > 0) std::memset(buf, 0, size);
    length = 0;
    QX_RESULT rc = QX_MsgQueueRead(leitura_.fila, buf, size, &length);
    if (rc == QX_OK && length == 0) {
      if (parar_.load(std::memory_order_acquire)) return 0;
      // Any local process can send an empty message; it must not end the channel.
      rc = QX_EBADMSG;
    }
    if (rc == QX_OK) break;
    if (rc == QX_ESHUTDOWN) return 0;  // given up (Desiste), and nothing queued is left
    if (rc == QX_EACCES) {  // a stranger's datagram, dropped unread
      recusas_.fetch_add(1, std::memory_order_relaxed);
      RelataRecusa();
      continue;
    }
    if (rc == QX_NEGREQUEST) {
      *controle = true;
      return 0;
    }
    ReportaLeitura(rc);
  }
  BK_QueueCipherDecipher(cifra_, buf, length);
  const std::size_t dumped = dump_completo_ ? length : std::min(length, kCabecalhoMensagem);
  QX_AuditDump(d_->tag_leitura, dumped, buf, "", d_->funcao_recebe, __FILE__, __LINE__);
  if (d_->pos_leitura != nullptr) d_->pos_leitura({buf, length});
  return static_cast<std::uint16_t>(length);
}

void CanalFila::TomaSemaforo(bool lock) {
  TravaOuTermina(ganchos_.semaforo, d_->funcao_receptor, lock);
}

// A buffer of the receiving side, or the end of the process: without it no message could be
// taken in.
qxpr::MemPtr<> CanalFila::AlocaOuAborta(std::size_t size) {
  qxpr::MemPtr<> memoria(static_cast<std::uint8_t*>(QX_MemMallocEx(size, 0, 0)));
  if (!memoria) {
    QX_MensagemStatus("", d_->funcao_receptor, __FILE__, __LINE__, "Erro - QX_MemMallocEx");
    FalhaAssercao(kAssercaoMemoria, __FILE__, __LINE__);
  }
  return memoria;
}

std::intptr_t CanalFila::CorpoTratador(void* canal) {
  return static_cast<CanalFila*>(canal)->Tratador();
}

std::intptr_t CanalFila::Receptor() {
  encerrado_.store(false, std::memory_order_relaxed);
  const qxpr::MemPtr<> buffer = AlocaOuAborta(kBufferReceptor);
  const qxpr::MemPtr<> anel = AlocaOuAborta(kAnelRecebidas);
  // Touched now, so the process holds from its start the memory it will hold: otherwise its
  // resident size grows by the ring's size the first time the ring goes round, which reads
  // as a leak to whoever watches it.
  std::memset(anel.get(), 0, kAnelRecebidas);
  if (recebidas_.Prepara({anel.get(), kAnelRecebidas}) != QX_OK) {
    FalhaAssercao(kAssercaoRc, __FILE__, __LINE__);
  }
  QX_THREAD* tratador = nullptr;
  if (const QX_RESULT rc = QX_ThreadInit(&tratador, CorpoTratador, this, 0, nullptr); rc != QX_OK) {
    char text[64];
    QX_StrPrintf(text, sizeof text, "Erro inicializacao interna (1/%d)", rc);
    AvisaEMostra(QX_AUDIT_ERRO, text, d_->funcao_receptor, __FILE__, __LINE__);
    EncerraProcesso(1);
  }
  for (;;) {
    bool controle = false;
    const std::uint16_t length = LeMensagem(buffer.get(), kBufferReceptor, &controle);
    if (length == 0 && !controle) break;
    PontoDeFalha("canal_recebida");  // between the read and the handing over
    // Only this thread closes the queue, after the loop: the message is always taken. A
    // control message goes in as an empty one (no data message is ever empty here), so its
    // answer, which may wait for the send mutex, is sent by the handling thread.
    recebidas_.Poe({buffer.get(), length});
  }
  PontoDeFalha("canal_fim_leitura");
  // A queue given up is closed by its only reader as soon as it is empty, so that its name is
  // free at once (the peers' opens fail, another module may create it).
  if (desistir_.load(std::memory_order_acquire)) {
    // Under the lock Desiste shuts the queue down with: the handle never goes while a shutdown
    // still reads it.
    const std::lock_guard<std::mutex> hold(desiste_lock_);
    if (leitura_.fila != nullptr) QX_MsgQueueClose(leitura_.fila);
    leitura_.fila = nullptr;
  }
  // The handling thread takes what is still queued, then ends.
  recebidas_.Fecha();
  QX_ThreadJoin(tratador, nullptr);
  recebidas_.Descarta();
  encerrado_.store(true, std::memory_order_release);
  return 0;
}

std::intptr_t CanalFila::Tratador() {
  const qxpr::MemPtr<> buffer = AlocaOuAborta(kBufferReceptor);
  std::memset(buffer.get(), 0, kBufferReceptor);
  std::size_t length = 0;
  while (recebidas_.Tira({buffer.get(), kBufferReceptor}, &length) == QX_OK) {
    if (length == 0) {
      RespondeControle();  // the peer's announcement; no hub lock needed
      continue;
    }
    PontoDeFalha("canal_tratador");  // before the hub lock
    TomaSemaforo(true);
    if (ganchos_.evento != nullptr) ganchos_.evento({buffer.get(), length}, ganchos_.dados);
    std::memset(buffer.get(), 0, length);  // the bytes after it were never written
    if (ganchos_.reinicia != nullptr) ganchos_.reinicia(ganchos_.dados);
    TomaSemaforo(false);
  }
  return 0;
}

// ---- End -----------------------------------------------------------------------------------

void CanalFila::Finaliza(QX_THREAD* receptor) {
  if (conexao_ != nullptr) {
    parar_conexao_.store(true, std::memory_order_release);
    QX_ThreadJoin(conexao_, nullptr);
    conexao_ = nullptr;
  }
  if (receptor != nullptr) {
    // The thread waits in a read: an empty message from a writer of our own wakes it, and
    // with the stop flag set the read ends the thread instead of being dropped.
    parar_.store(true, std::memory_order_release);
    QX_MSGQUEUE* self = nullptr;
    if (QX_MsgQueueOpen(&self, leitura_.nome.data(), leitura_.flags) == QX_OK) {
      QX_MsgQueueWrite(self, nullptr, 0);
      QX_MsgQueueClose(self);
    }
    QX_ThreadJoin(receptor, nullptr);
  }
  for (FilaSlot* slot : {&leitura_, &escrita_}) {
    if (slot->fila != nullptr) QX_MsgQueueClose(slot->fila);
    *slot = FilaSlot{};
  }
  QX_MutexDestroy(&envio_);
  BK_QueueCipherFree(cifra_);
  cifra_ = nullptr;
  ganchos_ = CanalGanchos{};
  parar_.store(false, std::memory_order_relaxed);
  desistir_.store(false, std::memory_order_relaxed);
  conectado_.store(false, std::memory_order_relaxed);
}

QX_RESULT CanalFila::Desiste() {
  if (desistir_.exchange(true, std::memory_order_acq_rel)) return QX_OK;
  PontoDeFalha("canal_desiste");  // the receiving thread may end meanwhile (Finaliza)
  // The receiving thread closes the handle once this shutdown woke it (or once it stopped for
  // another reason and found desistir_ set): the lock keeps that close from landing while the
  // shutdown still reads the handle, or before it, on a descriptor number the close freed.
  const std::lock_guard<std::mutex> hold(desiste_lock_);
  return QX_MsgQueueShutdown(leitura_.fila);
}

}  // namespace basico
