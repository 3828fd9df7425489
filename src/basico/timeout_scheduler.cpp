// The time-out scheduler: one timed event queue and its monitor thread per process.
#include "basico/timeout_scheduler.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "basico/fault_point.h"
#include "biblkovra/init_once.h"
#include "biblkovra/timed_queue.h"
#include "qxpr/byte_order.h"
#include "qxpr/memory.h"
#include "qxpr/mutex.h"
#include "qxpr/thread.h"

namespace {

// Layout of an entry's block in the queue.
constexpr std::size_t kOfsTipo = 0;    // 32-bit type
constexpr std::size_t kOfsZero = 4;    // 4 bytes, always zero
constexpr std::size_t kOfsDados = 8;   // the caller's data
constexpr std::size_t kSobra = 8;      // spare bytes after the data
constexpr std::size_t kExtra = kOfsDados + kSobra;
static_assert(kOfsZero + 4 == kOfsDados && kExtra == 16, "time-out entry layout");

// The key: "T-" and five fields of these widths; field 4's width is the prepared key length.
constexpr char kPrefixoChave[] = "T-";
constexpr std::size_t kLenPrefixo = sizeof kPrefixoChave - 1;
constexpr std::array<std::size_t, 5> kLarguras = {8, 8, 6, 0, 4};
constexpr int kCampoVariavel = 3;
constexpr std::size_t kChaveMax = 259;
static_assert(kLenPrefixo + 8 + 8 + 6 + QX_SCHEDULER_CHAVE_MAX + 4 <= kChaveMax, "key size");

// How the fields of a key are padded: a given field (also an empty one) to its width with
// `dado`, an absent (null) one all through with `ausente`. Inserts pad both with '_'. Finds
// and removes pad a given field as the insert did, so that it matches only the same field
// ("PDV1" never matches "PDV12"), and fill an absent one with '?', which matches whatever the
// insert put there.
struct Pad {
  char dado;
  char ausente;
};
constexpr Pad kPadInsere = {'_', '_'};
constexpr Pad kPadBusca = {'_', '?'};

// A take that fails for a reason other than closing is retried after this pause, so that a
// persistent failure cannot spin the monitor thread.
constexpr int kPausaFalhaMs = 10;

using Rascunho = std::shared_ptr<std::uint8_t>;

// The scheduler of the process. The queue pointer is published once the queue and its monitor
// exist; the call-back and the scratch buffer change together under `lock`, which the monitor
// holds only to copy them, never while the call-back runs.
struct Agendador {
  std::atomic<int> once{BK_ONCE_PENDENTE};
  std::atomic<BK_TIMEDQUEUE*> fila{nullptr};
  QX_THREAD* monitor = nullptr;
  std::atomic<bool> encerrando{false};
  std::atomic<int> tam_chave{0};
  std::atomic<std::int64_t> armadas{0};  // entries put and not yet removed or taken
  QX_MUTEX lock = QX_MUTEX_STATIC_INIT;
  QX_SCHEDULER_CALLBACK callback = nullptr;
  Rascunho rascunho;
  // The block the monitor thread took and is handing to the call-back, with its size; under
  // `entrega`, so that a walk sees it until the call-back has returned.
  QX_MUTEX entrega = QX_MUTEX_STATIC_INIT;
  const std::uint8_t* em_entrega = nullptr;
  std::size_t tam_em_entrega = 0;
};

Agendador g_agendador;

struct Campos {
  std::array<const char*, 5> texto;
};

struct LiberaBloco {
  void operator()(void* bloco) const { BK_TimedQueueFree(bloco); }
};
using Bloco = std::unique_ptr<std::uint8_t, LiberaBloco>;

QX_RESULT MontaChave(const Campos& campos, Pad pad, int tam_chave, char* out,
                     std::size_t size) {
  if (out == nullptr || tam_chave < QX_SCHEDULER_CHAVE_MIN) return QX_EINVAL;
  std::array<std::size_t, 5> larguras = kLarguras;
  larguras[kCampoVariavel] = static_cast<std::size_t>(tam_chave);
  std::size_t total = kLenPrefixo;
  for (std::size_t largura : larguras) total += largura;
  if (size < total + 1) return QX_EINVAL;
  char* p = std::copy_n(kPrefixoChave, kLenPrefixo, out);
  for (std::size_t i = 0; i < larguras.size(); ++i) {
    const char* texto = campos.texto[i];
    if (texto == nullptr) {
      p = std::fill_n(p, larguras[i], pad.ausente);
      continue;
    }
    const std::size_t n = strnlen(texto, larguras[i]);
    p = std::copy_n(texto, n, p);
    p = std::fill_n(p, larguras[i] - n, pad.dado);
  }
  *p = '\0';
  return QX_OK;
}

// Hands one taken block to the call-back, unless the scheduler is shutting down or the block
// is not a time-out entry.
void Entrega(std::uint8_t* bloco, std::size_t tamanho) {
  if (g_agendador.encerrando.load(std::memory_order_acquire)) return;
  if (bloco == nullptr || tamanho < kExtra) return;
  const std::span<const std::uint8_t> bytes(bloco, tamanho);
  if (qxpr::LoadLE32(bytes, kOfsTipo) != QX_SCHEDULER_TIPO_TIMEOUT) return;
  QX_SCHEDULER_CALLBACK callback = nullptr;
  Rascunho rascunho;
  {
    qxpr::MutexGuard hold(g_agendador.lock);
    callback = g_agendador.callback;
    rascunho = g_agendador.rascunho;  // keeps the buffer alive even if a preparation swaps it
  }
  if (callback != nullptr) callback(bloco + kOfsDados, rascunho.get());
}

// Records the block being handed to the call-back (null: none).
void MarcaEntrega(const std::uint8_t* bloco, std::size_t tamanho) {
  qxpr::MutexGuard hold(g_agendador.entrega);
  g_agendador.em_entrega = bloco;
  g_agendador.tam_em_entrega = tamanho;
}

// Hands the caller's data of a time-out block to a walk's visitor; other blocks are skipped.
struct Visita {
  QX_SCHEDULER_VISITA visita;
  void* user;

  void operator()(const void* bloco, std::size_t tamanho) const {
    if (bloco == nullptr || tamanho < kExtra) return;
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(bloco), tamanho);
    if (qxpr::LoadLE32(bytes, kOfsTipo) != QX_SCHEDULER_TIPO_TIMEOUT) return;
    visita(bytes.data() + kOfsDados, tamanho - kExtra, user);
  }
};

// The monitor thread: takes due entries until the queue closes.
std::intptr_t Monitor(void* arg) {
  BK_TIMEDQUEUE* fila = static_cast<BK_TIMEDQUEUE*>(arg);
  for (;;) {
    void* dados = nullptr;
    std::size_t tamanho = 0;
    const QX_RESULT rc = BK_TimedQueueTake(fila, &dados, -1, &tamanho);
    if (rc == QX_EINTR) return 0;
    if (rc != QX_OK) {
      QX_Sleep(kPausaFalhaMs);
      continue;
    }
    const Bloco bloco(static_cast<std::uint8_t*>(dados));
    g_agendador.armadas.fetch_sub(1, std::memory_order_relaxed);
    MarcaEntrega(bloco.get(), tamanho);
    basico::PontoDeFalha("agendador_entrega");  // a due entry on its way to the call-back
    Entrega(bloco.get(), tamanho);
    MarcaEntrega(nullptr, 0);  // before the block is freed
  }
}

// First preparation of the process: the queue and its monitor thread.
QX_RESULT Inicia(void*) {
  BK_TIMEDQUEUE* fila = nullptr;
  if (const QX_RESULT rc = BK_TimedQueueCreate(&fila); rc != QX_OK) return rc;
  const QX_THREAD_ATTR attr{};  // joinable, whatever the process defaults say
  QX_THREAD* monitor = nullptr;
  if (const QX_RESULT rc = QX_ThreadInit(&monitor, Monitor, fila, 0, &attr); rc != QX_OK) {
    BK_TimedQueueDestroy(fila);
    return rc;
  }
  g_agendador.monitor = monitor;
  g_agendador.fila.store(fila, std::memory_order_release);
  return QX_OK;
}

BK_TIMEDQUEUE* Fila() { return g_agendador.fila.load(std::memory_order_acquire); }

// The key of `campos` padded with `pad` in `out`, with the prepared key length.
QX_RESULT Chave(const Campos& campos, Pad pad, std::array<char, kChaveMax + 1>& out) {
  return MontaChave(campos, pad, g_agendador.tam_chave.load(std::memory_order_acquire),
                    out.data(), out.size());
}

// The queue's match mode of a find or remove of `campos`: whole keys compared exactly when
// every field is given, so that no byte of a code can act as a pattern character; a pattern
// with case when a field is absent.
int ModoBusca(const Campos& campos) {
  const bool ausente = std::ranges::any_of(campos.texto, [](const char* t) { return !t; });
  return ausente ? BK_TQ_PATTERN_CASE : BK_TQ_EXACT;
}

// Makes the new scratch buffer of a preparation.
QX_RESULT NovoRascunho(std::size_t tamanho, Rascunho* out) {
  if (tamanho > QX_MEM_MAX_SIZE - 1) return QX_ENOMEM;
  qxpr::MemPtr<> bloco = qxpr::MemAllocOwned(tamanho + 1, QX_MEM_DEFAULT_ZERO);
  if (!bloco) return QX_ENOMEM;
  try {
    *out = Rascunho(bloco.release(), qxpr::MemDeleter<QX_MEM_DEFAULT>());
  } catch (const std::bad_alloc&) {
    return QX_ENOMEM;  // the shared pointer's constructor has freed the block
  }
  return QX_OK;
}

}  // namespace

QX_RESULT QX_SchedulerTimeoutPrepare(int tam_chave, QX_SCHEDULER_CALLBACK callback,
                                     std::size_t tamanho) {
  if (tam_chave < QX_SCHEDULER_CHAVE_MIN || tam_chave > QX_SCHEDULER_CHAVE_MAX ||
      callback == nullptr) {
    return QX_EINVAL;
  }
  Rascunho rascunho;
  if (const QX_RESULT rc = NovoRascunho(tamanho, &rascunho); rc != QX_OK) return rc;
  // The call-back is in place before the monitor can see the first entry.
  {
    qxpr::MutexGuard hold(g_agendador.lock);
    g_agendador.callback = callback;
    g_agendador.rascunho.swap(rascunho);
  }
  g_agendador.tam_chave.store(tam_chave, std::memory_order_release);
  return BK_InitOnce(&g_agendador.once, Inicia, nullptr);
}

QX_RESULT QX_SchedulerTimeoutInsert(const char* campo1, const char* campo2, const char* campo3,
                                    const char* campo4, const char* campo5, const void* dados,
                                    std::size_t tamanho, int segundos) {
  if (dados == nullptr && tamanho != 0) return QX_EINVAL;
  BK_TIMEDQUEUE* fila = Fila();
  if (fila == nullptr) return QX_EINVAL;
  std::array<char, kChaveMax + 1> chave;
  const Campos campos{{campo1, campo2, campo3, campo4, campo5}};
  if (const QX_RESULT rc = Chave(campos, kPadInsere, chave); rc != QX_OK) return rc;
  if (tamanho > QX_MEM_MAX_SIZE - kExtra) return QX_ENOMEM;
  const std::size_t total = tamanho + kExtra;
  qxpr::MemPtr<> bloco = qxpr::MemAllocOwned(total, QX_MEM_DEFAULT_ZERO);
  if (!bloco) return QX_ENOMEM;
  qxpr::StoreLE32(std::span<std::uint8_t>(bloco.get(), total), kOfsTipo,
                  QX_SCHEDULER_TIPO_TIMEOUT);
  if (tamanho > 0) std::memcpy(bloco.get() + kOfsDados, dados, tamanho);
  // The queue keeps its own copy; ours is wiped and freed on the way out.
  const QX_RESULT rc = BK_TimedQueuePut(fila, chave.data(), bloco.get(), total,
                                        static_cast<std::int64_t>(segundos) * 1000);
  if (rc == QX_OK) g_agendador.armadas.fetch_add(1, std::memory_order_relaxed);
  return rc;
}

void* QX_SchedulerTimeoutFind(const char* campo1, const char* campo2, const char* campo3,
                              const char* campo4, const char* campo5) {
  BK_TIMEDQUEUE* fila = Fila();
  if (fila == nullptr) return nullptr;
  std::array<char, kChaveMax + 1> chave;
  const Campos campos{{campo1, campo2, campo3, campo4, campo5}};
  if (Chave(campos, kPadBusca, chave) != QX_OK) return nullptr;
  // Only this scheduler puts entries in the queue, so every block holds at least kExtra bytes.
  void* bloco = BK_TimedQueueFindHold(fila, chave.data(), ModoBusca(campos));
  return bloco != nullptr ? static_cast<std::uint8_t*>(bloco) + kOfsDados : nullptr;
}

QX_RESULT QX_SchedulerTimeoutRelease(void* dados) {
  BK_TIMEDQUEUE* fila = Fila();
  if (dados == nullptr || fila == nullptr) return QX_EINVAL;
  return BK_TimedQueueRelease(fila);
}

QX_RESULT QX_SchedulerTimeoutRemove(const char* campo1, const char* campo2, const char* campo3,
                                    const char* campo4, const char* campo5, void* saida,
                                    std::size_t tamanho) {
  if (saida == nullptr && tamanho != 0) return QX_EINVAL;
  if (tamanho > 0) std::memset(saida, 0, tamanho);
  BK_TIMEDQUEUE* fila = Fila();
  if (fila == nullptr) return QX_SCHEDULER_NAO_ACHOU;
  std::array<char, kChaveMax + 1> chave;
  const Campos campos{{campo1, campo2, campo3, campo4, campo5}};
  if (Chave(campos, kPadBusca, chave) != QX_OK) return QX_SCHEDULER_NAO_ACHOU;
  void* dados = nullptr;
  if (BK_TimedQueueRemove(fila, chave.data(), ModoBusca(campos), &dados) != QX_OK) {
    return QX_SCHEDULER_NAO_ACHOU;
  }
  const Bloco bloco(static_cast<std::uint8_t*>(dados));
  g_agendador.armadas.fetch_sub(1, std::memory_order_relaxed);
  // The queue hands out blocks of the runtime's allocator, which knows their size: a caller
  // asking for more than the entry holds gets zeros for the rest, never bytes beyond the block.
  const std::size_t guardado = QX_MemSize(bloco.get());
  const std::size_t n = guardado > kExtra ? std::min(tamanho, guardado - kExtra) : 0;
  if (n > 0) std::memcpy(saida, bloco.get() + kOfsDados, n);
  return QX_OK;
}

QX_RESULT QX_SchedulerTimeoutKey(const char* campo1, const char* campo2, const char* campo3,
                                 const char* campo4, const char* campo5, char pad, char* out,
                                 std::size_t size) {
  const Campos campos{{campo1, campo2, campo3, campo4, campo5}};
  return MontaChave(campos, Pad{pad, pad},
                    g_agendador.tam_chave.load(std::memory_order_acquire), out, size);
}

QX_RESULT QX_SchedulerTimeoutPercorre(QX_SCHEDULER_VISITA visita, void* user) {
  if (visita == nullptr) return QX_EINVAL;
  Visita v{visita, user};
  {
    qxpr::MutexGuard hold(g_agendador.entrega);
    v(g_agendador.em_entrega, g_agendador.tam_em_entrega);
  }
  BK_TIMEDQUEUE* fila = Fila();
  if (fila == nullptr) return QX_OK;
  return BK_TimedQueueForEach(
      fila,
      [](const void* bloco, std::size_t tamanho, void* u) {
        (*static_cast<const Visita*>(u))(bloco, tamanho);
      },
      &v);
}

std::int64_t QX_SchedulerTimeoutArmadas() {
  return g_agendador.armadas.load(std::memory_order_relaxed);
}

QX_RESULT QX_SchedulerTimeoutShutdown() {
  if (BK_TIMEDQUEUE* fila = Fila(); fila != nullptr) {
    // Closing makes the queue hand out what is still armed at once; the flag makes the monitor
    // drop those entries instead of reporting them as expired.
    g_agendador.encerrando.store(true, std::memory_order_release);
    BK_TimedQueueClose(fila);
    QX_ThreadJoin(g_agendador.monitor, nullptr);
    g_agendador.monitor = nullptr;
    g_agendador.fila.store(nullptr, std::memory_order_release);
    BK_TimedQueueDestroy(fila);
  }
  Rascunho rascunho;
  {
    qxpr::MutexGuard hold(g_agendador.lock);
    g_agendador.callback = nullptr;
    g_agendador.rascunho.swap(rascunho);
  }
  g_agendador.tam_chave.store(0, std::memory_order_release);
  g_agendador.armadas.store(0, std::memory_order_relaxed);
  g_agendador.encerrando.store(false, std::memory_order_release);
  g_agendador.once.store(BK_ONCE_PENDENTE, std::memory_order_release);
  return QX_OK;
}
