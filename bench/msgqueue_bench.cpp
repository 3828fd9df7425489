// Local message queues: messages sent one way from the benchmark thread to a reader thread.
//
// The 1 KiB case carries the ratios: QX_MsgQueueWrite / QX_MsgQueueRead against bare send/recv
// on a datagram socket pair, and against bare send/recv between sockets laid out as a queue's,
// on the same 2-core machine in the same run. Each iteration is one message; the reader drains
// concurrently, so the time per iteration is the inverse of the sustained throughput (real
// time: the work is spread over two threads). 32 KiB messages (three pieces each) and the
// payload cipher over 1 KiB frames are reported beside it.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "biblkovra/msg_queue.h"
#include "biblkovra/queue_cipher.h"
#include "qxpr/environment.h"

namespace {

constexpr std::uint32_t kFlags = QX_MSGQUEUE_MAILSLOT | QX_MSGQUEUE_PIECES;
constexpr std::size_t kReadRoom = 64 * 1024;

// A namespace of the benchmark's own, so that a hub running on the machine is not disturbed.
void UseOwnNamespace() {
  static const bool done = [] {
    const std::string ns = "bench" + std::to_string(::getpid());
    return QX_EnvSet("KOVRA_MAILSLOT_NS", ns.c_str()) == QX_OK;
  }();
  (void)done;
}

// The kernel's limit on the datagrams queued to a reader that is not connected back to its
// writer. At the kernel's default of 10 both queue cases spend most of their time waking each
// other; installations raise it (see docs/queues.md), and the ratios are meant for that setting.
const bool kQueueLengthNoted = [] {
  std::ifstream in("/proc/sys/net/unix/max_dgram_qlen");
  long qlen = -1;
  in >> qlen;
  std::fprintf(stderr, "note: net.unix.max_dgram_qlen = %ld%s\n", qlen,
               qlen >= 0 && qlen < 512 ? " (below 512: the 1 KiB ratios are dominated by it)" : "");
  return true;
}();

// The queue functions; an empty message tells the reader to stop. With `checked` the reader
// takes the senders' credentials with every datagram and checks them, as the hub's do.
void QueueOneWay(benchmark::State& state, std::size_t size, bool checked = false) {
  UseOwnNamespace();
  const std::string name =
      "Kovra/bench/oneway." + std::to_string(size) + (checked ? ".checked" : "");
  const QX_MSGQUEUE_SENDERS own{{::geteuid()}, 1, {::getegid()}, 1};
  QX_MSGQUEUE* reader = nullptr;
  QX_MSGQUEUE* writer = nullptr;
  if (QX_MsgQueueCreateEx(&reader, name.c_str(), kFlags, checked ? &own : nullptr) != QX_OK ||
      QX_MsgQueueOpen(&writer, name.c_str(), kFlags) != QX_OK) {
    state.SkipWithError("queue set-up failed");
    return;
  }
  std::thread drain([reader] {
    std::vector<std::uint8_t> buf(kReadRoom);
    std::size_t length = 1;
    while (QX_MsgQueueRead(reader, buf.data(), buf.size(), &length) == QX_OK && length > 0) {
    }
  });
  const std::vector<std::uint8_t> message(size, 'm');
  for (auto _ : state) {
    if (QX_MsgQueueWrite(writer, message.data(), message.size()) != QX_OK) {
      state.SkipWithError("write failed");
      break;
    }
  }
  QX_MsgQueueWrite(writer, nullptr, 0);
  drain.join();
  QX_MsgQueueClose(writer);
  QX_MsgQueueClose(reader);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

// The floor: send and recv on a connected datagram socket pair, nothing else.
void RawOneWay(benchmark::State& state, std::size_t size) {
  std::array<int, 2> fds{};
  if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds.data()) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  std::thread drain([fd = fds[1]] {
    std::vector<std::uint8_t> buf(kReadRoom);
    while (::recv(fd, buf.data(), buf.size(), 0) > 0) {
    }
  });
  const std::vector<std::uint8_t> message(size, 'm');
  for (auto _ : state) {
    if (::send(fds[0], message.data(), message.size(), 0) != static_cast<ssize_t>(size)) {
      state.SkipWithError("send failed");
      break;
    }
  }
  ::send(fds[0], nullptr, 0, 0);
  drain.join();
  ::close(fds[0]);
  ::close(fds[1]);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

// The same send and recv between sockets laid out as a queue's: a reader bound to a name and an
// autobound writer connected to it. The reader cannot be connected back (it has many writers), so the
// kernel limits its receive queue to net.unix.max_dgram_qlen datagrams; a socket pair connected
// both ways skips that limit and lets the writer run ahead.
void RawBoundOneWay(benchmark::State& state, std::size_t size) {
  const int reader = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int writer = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const std::string path = std::string(1, '\0') + "kovra-bench-raw." + std::to_string(::getpid());
  sockaddr_un address{AF_UNIX, {}};
  path.copy(address.sun_path, path.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  const sockaddr_un autobind{AF_UNIX, {}};  // as a queue writer: the kernel names it
  if (::bind(reader, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::bind(writer, reinterpret_cast<const sockaddr*>(&autobind), sizeof(sa_family_t)) != 0 ||
      ::connect(writer, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    state.SkipWithError("socket set-up failed");
    return;
  }
  std::thread drain([reader] {
    std::vector<std::uint8_t> buf(kReadRoom);
    while (::recv(reader, buf.data(), buf.size(), 0) > 0) {
    }
  });
  const std::vector<std::uint8_t> message(size, 'm');
  for (auto _ : state) {
    if (::send(writer, message.data(), message.size(), 0) != static_cast<ssize_t>(size)) {
      state.SkipWithError("send failed");
      break;
    }
  }
  ::send(writer, nullptr, 0, 0);
  drain.join();
  ::close(writer);
  ::close(reader);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

void BM_QueueOneWay1KiB(benchmark::State& state) { QueueOneWay(state, 1024); }
void BM_RawOneWay1KiB(benchmark::State& state) { RawOneWay(state, 1024); }
void BM_RawBoundOneWay1KiB(benchmark::State& state) { RawBoundOneWay(state, 1024); }
void BM_QueueOneWay32KiB(benchmark::State& state) { QueueOneWay(state, 32768); }
void BM_QueueCheckedOneWay1KiB(benchmark::State& state) { QueueOneWay(state, 1024, true); }

BENCHMARK(BM_QueueOneWay1KiB)->UseRealTime();
BENCHMARK(BM_RawOneWay1KiB)->UseRealTime();
BENCHMARK(BM_RawBoundOneWay1KiB)->UseRealTime();
BENCHMARK(BM_QueueOneWay32KiB)->UseRealTime();
BENCHMARK(BM_QueueCheckedOneWay1KiB)->UseRealTime();

// The payload cipher over a 1 KiB frame, in place.
void BM_QueueCipher1KiB(benchmark::State& state) {
  std::array<std::uint8_t, 32> key{};
  BK_QUEUECIPHER* cipher = nullptr;
  if (BK_QueueCipherFromKey(&cipher, key.data(), key.size()) != QX_OK) {
    state.SkipWithError("cipher set-up failed");
    return;
  }
  std::vector<std::uint8_t> frame(1024, 'f');
  for (auto _ : state) {
    BK_QueueCipherEncipher(cipher, frame.data(), frame.size());
    benchmark::DoNotOptimize(frame.data());
  }
  BK_QueueCipherFree(cipher);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_QueueCipher1KiB);

}  // namespace

KOVRA_RATIO("BM_QueueOneWay1KiB/real_time", "BM_RawOneWay1KiB/real_time", 1.25);
// The same target against the floor with the queue's own socket layout: what the queue code
// adds, without the kernel's different treatment of a socket pair.
KOVRA_RATIO("BM_QueueOneWay1KiB/real_time", "BM_RawBoundOneWay1KiB/real_time", 1.25);
// A reader that checks its senders, as the hub's reading queues do, within the same target.
KOVRA_RATIO("BM_QueueCheckedOneWay1KiB/real_time", "BM_RawBoundOneWay1KiB/real_time", 1.25);
