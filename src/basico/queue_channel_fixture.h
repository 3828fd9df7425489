// Test helpers of the queue channels (terminal side and switch side): a sink that captures
// audit entries, dumps and status messages, the peer's end of a channel's queues, message
// building, and a fixture giving every test its own installation root and queue namespace.
#pragma once

#include <algorithm>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "basico/audit.h"
#include "basico/kovra_path.h"
#include "basico/module_meta.h"
#include "basico/root_dir_fixture.h"
#include "basico/status_message.h"
#include "biblkovra/msg_queue.h"
#include "biblkovra/msg_queue_address.h"
#include "biblkovra/queue_cipher.h"
#include "qxpr/environment.h"
#include "qxpr/mutex.h"
#include "qxpr/temp_dir_fixture.h"
#include "qxpr/trace.h"

namespace basico::testing {

using Bytes = std::vector<std::uint8_t>;

// The two control units of the new format: kind 1 (an announcement) and kind 2 (its answer).
inline const Bytes kControle1{0xFE, 0xFF, 0xFD, 0xFC};
inline const Bytes kControle2{0xFE, 0xFF, 0xFD, 0xFD};

// What the module reported: audit entries ('A', kind 16/17 or a dump tag) and status messages
// ('S'), with their function. Any thread may report; tests wait for what they expect.
struct Relato {
  char via;
  int kind;
  std::string texto;
  std::string funcao;
};

class CapturaRelatos : public QX_TRACESINK {
 public:
  CapturaRelatos() : QX_TRACESINK{&Captura} { QX_TraceRegisterSink(this); }
  ~CapturaRelatos() { QX_TraceRegisterSink(nullptr); }
  CapturaRelatos(const CapturaRelatos&) = delete;
  CapturaRelatos& operator=(const CapturaRelatos&) = delete;

  // Also print every report on standard error (death tests look there).
  void Eco() { eco_ = true; }

  std::vector<Relato> Todos() const {
    std::lock_guard lock(mutex_);
    return relatos_;
  }

  // The texts that came by `via` ('A' or 'S') with `kind` (any kind for -1).
  std::vector<std::string> Textos(char via, int kind = -1) const {
    std::vector<std::string> out;
    for (const Relato& r : Todos()) {
      if (r.via == via && (kind < 0 || r.kind == kind)) out.push_back(r.texto);
    }
    return out;
  }

  // Waits until `done()` holds over the reports (20 s at most, so a fault fails the test
  // instead of hanging it); returns whether it held.
  bool Espera(const std::function<bool(const std::vector<Relato>&)>& done) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return done(relatos_); });
  }

  void Limpa() {
    std::lock_guard lock(mutex_);
    relatos_.clear();
  }

 private:
  static QX_RESULT Captura(const QX_TRACEMSG* record, QX_TRACESINK* sink) {
    auto* self = static_cast<CapturaRelatos*>(sink);
    const QX_TRACEPART* first = record->attachments;
    if (first == nullptr || first->kind == nullptr) return QX_OK;
    Relato r{};
    if (std::strcmp(first->kind, TRACE_GRAVAAUDIT) == 0) {
      const auto* item = reinterpret_cast<const QX_TRACEMSG_GRAVAAUDIT*>(first);
      r.via = 'A';
      r.kind = item->kind;
      r.texto.assign(static_cast<const char*>(item->data), item->length);
    } else if (std::strcmp(first->kind, TRACE_ESCREVEMENSAGEM) == 0) {
      const auto* item = reinterpret_cast<const QX_TRACEMSG_ESCREVEMENSAGEM*>(first);
      r.via = 'S';
      r.texto = item->text;
    } else {
      return QX_OK;
    }
    const QX_TRACEPART* next = first->next;
    if (next != nullptr && next->kind != nullptr && std::strcmp(next->kind, "QX_TRACEMSG_SRC") == 0) {
      const auto* src = reinterpret_cast<const QX_TRACEMSG_SRC*>(next);
      if (src->function != nullptr) r.funcao = src->function;
    }
    if (self->eco_ && (r.via == 'S' || r.kind == 16 || r.kind == 17)) {
      std::fprintf(stderr, "[%c%d %s] %s\n", r.via, r.kind, r.funcao.c_str(), r.texto.c_str());
    }
    std::lock_guard lock(self->mutex_);
    self->relatos_.push_back(std::move(r));
    self->cv_.notify_all();
    return QX_OK;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Relato> relatos_;
  bool eco_ = false;
};

// A terminal or switch message: 28-byte header (768 in bytes 0..1, kind, sub-kind, terminal,
// route digits, request number, company), body length and body (the strings, each with its
// zero byte).
inline Bytes Mensagem(std::string_view rota, const std::vector<std::string>& campos,
                      std::uint8_t pedido = 7) {
  Bytes m(30, 0);
  m[0] = 0x00;
  m[1] = 0x03;
  m[2] = 1;
  m[3] = 1;
  std::memcpy(&m[4], "PDV00001", 8);
  for (std::size_t i = 0; i < 3 && i < rota.size(); ++i) m[12 + i] = static_cast<std::uint8_t>(rota[i]);
  m[15] = pedido;
  std::memcpy(&m[20], "LOJA0001", 8);
  for (const std::string& c : campos) {
    m.insert(m.end(), c.begin(), c.end());
    m.push_back(0);
  }
  const std::size_t body = m.size() - 30;
  m[28] = static_cast<std::uint8_t>(body & 0xFF);
  m[29] = static_cast<std::uint8_t>(body >> 8);
  return m;
}

// A message of exactly `length` bytes (at least 30) whose route digits are `rota`.
inline Bytes MensagemDeTamanho(std::size_t length, std::string_view rota = "095") {
  Bytes m = Mensagem(rota, {});
  m.resize(length);
  for (std::size_t i = 30; i < length; ++i) m[i] = static_cast<std::uint8_t>('a' + i % 26);
  return m;
}

// The peer's end of a channel: the reader of the module's writing queue and a writer of the
// module's reading queue, with the installation's cipher.
class Par {
 public:
  explicit Par(const std::string& root) { BK_QueueCipherOpen(&cifra_, root.c_str()); }
  ~Par() {
    Fecha(&leitor_);
    Fecha(&escritor_);
    BK_QueueCipherFree(cifra_);
  }
  Par(const Par&) = delete;
  Par& operator=(const Par&) = delete;

  bool Pronto() const { return cifra_ != nullptr; }

  QX_RESULT CriaLeitor(const char* nome, std::uint32_t flags = 0x41) {
    Fecha(&leitor_);
    return QX_MsgQueueCreate(&leitor_, nome, flags);
  }
  void FechaLeitor() { Fecha(&leitor_); }

  // Opens the module's reading queue, waiting (10 ms steps, 20 s at most) until it exists.
  QX_RESULT AbreEscritor(const char* nome, std::uint32_t flags = 0x41) {
    Fecha(&escritor_);
    QX_RESULT rc = QX_ENOENT;
    for (int i = 0; i < 2000 && rc != QX_OK; ++i) {
      rc = QX_MsgQueueOpen(&escritor_, nome, flags);
      if (rc != QX_OK) ::usleep(10000);
    }
    return rc;
  }

  // Enciphers a copy of `m` and sends it as one message.
  QX_RESULT Envia(Bytes m) {
    BK_QueueCipherEncipher(cifra_, m.data(), m.size());
    return QX_MsgQueueWrite(escritor_, m.data(), m.size());
  }
  QX_RESULT EnviaBruto(const Bytes& m) { return QX_MsgQueueWrite(escritor_, m.data(), m.size()); }
  QX_RESULT EnviaControle(std::uint32_t kind) { return QX_MsgQueueWriteControl(escritor_, kind); }

  // Reads one message and deciphers it; the read's result (control messages give
  // QX_NEGREQUEST and nothing).
  QX_RESULT Le(Bytes* out, std::size_t size = 1 << 16) {
    out->assign(size, 0);
    std::size_t length = 0;
    const QX_RESULT rc = QX_MsgQueueRead(leitor_, out->data(), out->size(), &length);
    out->resize(length);
    if (rc == QX_OK) BK_QueueCipherDecipher(cifra_, out->data(), out->size());
    return rc;
  }

  // Reads the next data message, skipping control messages.
  QX_RESULT LeDados(Bytes* out) {
    QX_RESULT rc;
    while ((rc = Le(out)) == QX_NEGREQUEST) {
    }
    return rc;
  }

 private:
  static void Fecha(QX_MSGQUEUE** q) {
    if (*q != nullptr) QX_MsgQueueClose(*q);
    *q = nullptr;
  }

  BK_QUEUECIPHER* cifra_ = nullptr;
  QX_MSGQUEUE* leitor_ = nullptr;
  QX_MSGQUEUE* escritor_ = nullptr;
};

// The frame the module sends for `m`: route number (little-endian) and the message.
inline Bytes Quadro(const Bytes& m, std::uint16_t rota) {
  Bytes f(2 + m.size());
  f[0] = static_cast<std::uint8_t>(rota & 0xFF);
  f[1] = static_cast<std::uint8_t>(rota >> 8);
  std::copy(m.begin(), m.end(), f.begin() + 2);
  return f;
}

// A datagram socket bound to queue `nome`, reading the raw units (to see control messages
// that the queue reader consumes silently). -1 on failure.
inline int LeitorBruto(const char* nome) {
  biblkovra::PlatformName platform{};
  biblkovra::QueueAddress a{};
  if (biblkovra::QueueAddressFor(nome, &platform, &a) != QX_OK) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&a.address), a.length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A datagram socket connected to queue `nome`, for units no queue writer would send. -1 on
// failure.
inline int EscritorBruto(const char* nome) {
  biblkovra::PlatformName platform{};
  biblkovra::QueueAddress a{};
  if (biblkovra::QueueAddressFor(nome, &platform, &a) != QX_OK) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&a.address), a.length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline Bytes RecebeBruto(int fd) {
  Bytes unit(1 << 15);
  const ssize_t n = ::recv(fd, unit.data(), unit.size(), 0);
  unit.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return unit;
}

// Runs `body` in a child process, whose exit status is its verdict. Fork before any thread of
// the test starts: the child only touches queues and the cipher.
template <typename Body>
pid_t Processo(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

inline int Status(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// What the hub's call-backs saw: the messages handed over, the work-area resets, and whether
// the hub lock was held each time.
class Eventos {
 public:
  explicit Eventos(QX_MUTEX* semaforo) : semaforo_(semaforo) {}

  void Mensagem(std::span<const std::uint8_t> msg) {
    const bool held = Segura();
    std::lock_guard lock(mutex_);
    mensagens_.emplace_back(msg.begin(), msg.end());
    sem_lock_ = sem_lock_ || !held;
    cv_.notify_all();
  }
  void Reinicia() {
    const bool held = Segura();
    std::lock_guard lock(mutex_);
    ++reinicios_;
    sem_lock_ = sem_lock_ || !held;
    cv_.notify_all();
  }

  // Waits (`segundos` at most) until `n` work-area resets happened; whether they did.
  bool EsperaReinicios(int n, int segundos = 20) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(segundos), [&] { return reinicios_ >= n; });
  }
  std::vector<Bytes> Mensagens() {
    std::lock_guard lock(mutex_);
    return mensagens_;
  }
  int Reinicios() {
    std::lock_guard lock(mutex_);
    return reinicios_;
  }
  // True when a call-back ran without the hub lock.
  bool SemLock() {
    std::lock_guard lock(mutex_);
    return sem_lock_;
  }

 private:
  // Whether the calling thread holds the (error-checking) hub lock: a try by its owner fails.
  bool Segura() {
    const QX_RESULT rc = QX_MutexTryLock(semaforo_);
    if (rc == QX_OK) QX_MutexUnlock(semaforo_);
    return rc == QX_EBUSY;
  }

  QX_MUTEX* semaforo_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Bytes> mensagens_;
  int reinicios_ = 0;
  bool sem_lock_ = false;
};

// A network namespace of the calling thread's own, with the kernel's datagram queue length set
// to `qlen`. Queue names live per namespace and a socket takes the length of the namespace it
// is made in, so the queues and threads the thread makes afterwards (threads inherit it) meet
// there with that length. The thread goes back to its namespace at the end. Needs root.
class RedePropria {
 public:
  explicit RedePropria(int qlen) {
    if (::geteuid() != 0) {
      motivo_ = "a network namespace of its own needs root";
      return;
    }
    original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0 || ::unshare(CLONE_NEWNET) != 0) {
      motivo_ = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
      return;
    }
    std::ofstream("/proc/sys/net/unix/max_dgram_qlen") << qlen;
    int lido = 0;
    std::ifstream("/proc/sys/net/unix/max_dgram_qlen") >> lido;
    if (lido != qlen) motivo_ = "max_dgram_qlen not set";
  }
  ~RedePropria() {
    if (original_ < 0) return;
    ::setns(original_, CLONE_NEWNET);
    ::close(original_);
  }
  RedePropria(const RedePropria&) = delete;
  RedePropria& operator=(const RedePropria&) = delete;

  // Empty when the namespace is in place, else why not.
  const std::string& Motivo() const { return motivo_; }

 private:
  int original_ = -1;
  std::string motivo_;
};

// How many datagrams the queue `nome` holds unread before a writer must wait: kind-2 control
// units are sent without waiting until the queue refuses one. Its reader later consumes them
// silently, so they leave no trace. The writer's send buffer is raised first, so that only the
// queue's length counts. -1 when the queue cannot be reached or a send fails otherwise.
inline int CapacidadeFila(const char* nome) {
  const int fd = EscritorBruto(nome);
  if (fd < 0) return -1;
  const int buffer = 64 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer);
  int n = 0;
  while (::send(fd, kControle2.data(), kControle2.size(), MSG_DONTWAIT) ==
         static_cast<ssize_t>(kControle2.size())) {
    ++n;
  }
  const int erro = errno;
  ::close(fd);
  return erro == EAGAIN ? n : -1;
}

// Every test: its own installation root (working directory, with "config" and the queue key)
// and its own queue namespace, a capturing sink and the hub lock.
class CanalTeste : public basico::testing::RootDirTest {
 protected:
  void SetUp() override {
    RootDirTest::SetUp();
    std::filesystem::create_directory(At("config"));
    static int counter = 0;
    ns_ = "ch" + std::to_string(::getpid()) + "." + std::to_string(counter++);
    ASSERT_EQ(QX_EnvSet(biblkovra::kQueueNamespaceVariable, ns_.c_str()), QX_OK);
    BK_QUEUECIPHER* key = nullptr;  // made now, so parent and children share it
    ASSERT_EQ(BK_QueueCipherOpen(&key, dir_.c_str()), QX_OK);
    BK_QueueCipherFree(key);
    ASSERT_EQ(QX_MutexCreate(&semaforo_, QX_MUTEX_ERRORCHECK), QX_OK);
  }
  void TearDown() override {
    QX_MutexDestroy(&semaforo_);
    rede_.reset();
    RootDirTest::TearDown();
  }

  // Moves the test into a network namespace of its own whose datagram queue length is `qlen`
  // (RedePropria) until the end of its tear-down, so that the channels are made and ended
  // there. Empty when in place, else why not: the caller skips the test.
  std::string RedeComFila(int qlen) {
    rede_.emplace(qlen);
    return rede_->Motivo();
  }

  // The hub's identity as the channels see it.
  static QX_BASICO_META Meta(int tipo = 1, const char* sabor = "simulado") {
    QX_BASICO_META md{};
    md.versao = "8.0.0.1";
    md.descricao = "Módulo Kovra - Mirvak";
    md.sabor = sabor;
    md.tipo = tipo;
    md.numero = 329;
    return md;
  }

  std::string ns_;
  std::optional<RedePropria> rede_;  // left in CanalTeste::TearDown, after the channels ended
  QX_MUTEX semaforo_{};
  CapturaRelatos relatos_;
  Eventos eventos_{&semaforo_};
};

}  // namespace basico::testing
