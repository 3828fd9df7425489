/*
 * Runs the auxiliary program's serve loop. ReadStep and WriteStep move bytes between the two
 * descriptors for the channel, and Channel owns the channel record. Open sets the record up as the
 * answering side of GWPC1 with the library's built-in key lists and runs the handshake. ServePipe
 * then reads one request at a time with ReadMessage, hands it to the Protector and writes its
 * reply. The loop ends with kExitDone at end of input or after a clean-up reply, and with
 * kExitChannelFailure on any other failure, reported once on standard error.
 */
#include "nvpi/pipe_server.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "gwp/channel.h"
#include "gwp/gwpc1.h"
#include "nvpi/library_keys.h"
#include "protection/nvpi_wire.h"
#include "qxpr/trace.h"

namespace nvpi_standin {

namespace {

constexpr char kCategory[] = "nvpi/aux";
// Room of the first read; a larger request grows it (up to the channel's largest message).
constexpr std::size_t kFirstRoom = 16384;

struct Pipes {
  int in;
  int out;
};

QX_RESULT ReadStep(GWP_CHANNEL* ch, GWP_MSGINFO*, std::size_t* count, std::uint8_t* buf,
                   std::size_t size) {
  // `transport` is the Pipes record ServePipe installed through Channel; an interrupted read is
  // simply repeated.
  const int fd = static_cast<const Pipes*>(ch->transport)->in;
  *count = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n > 0) {
      *count = static_cast<std::size_t>(n);
      return QX_OK;
    }
    // A zero-byte read is the end of input: QX_FINISHED goes up through ReadMessage so that
    // ServePipe ends with kExitDone rather than a failure.
    if (n == 0) return QX_FINISHED;
    if (errno != EINTR) return QX_TRACE_ERRNO(kCategory, "read", errno);
  }
}

QX_RESULT WriteStep(GWP_CHANNEL* ch, GWP_MSGINFO*, std::size_t* count, const std::uint8_t* bytes,
                    std::size_t size) {
  const int fd = static_cast<const Pipes*>(ch->transport)->out;
  *count = 0;
  for (;;) {
    // A partial write returns QX_OK with the number of bytes written in `count`; only an error
    // other than EINTR fails.
    const ssize_t n = ::write(fd, bytes, size);
    if (n >= 0) {
      *count = static_cast<std::size_t>(n);
      return QX_OK;
    }
    if (errno != EINTR) return QX_TRACE_ERRNO(kCategory, "write", errno);
  }
}

// The channel record, freed when it goes.
class Channel {
 public:
  explicit Channel(Pipes* pipes) {
    ch_.transport = pipes;
    ch_.transport_read = ReadStep;
    ch_.transport_write = WriteStep;
  }
  ~Channel() {
    // Frees only a record that carries the marker, so a channel whose set-up never reached
    // GWP_ChannelInit is left alone.
    if (ch_.marker == GWP_CHANNEL_MARKER) GWP_ChannelFree(&ch_);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  GWP_CHANNEL* get() { return &ch_; }

 private:
  GWP_CHANNEL ch_{};
};

// Sets the channel up with GWPC1 and the built-in key lists, and answers the handshake.
QX_RESULT Open(GWP_CHANNEL* ch) {
  // GWPC1 is registered before its key lists are given, and GWP_ChannelStart, which answers the
  // handshake, comes last, once both lists are set.
  QX_RESULT rc = GWP_ChannelInit(ch, GWP_MODE_DICTIONARY, GWP_ROLE_ANSWERER);
  if (rc == QX_OK) rc = GWP_C1Register(ch, GWP_C1_REGISTER);
  qxpr::Buffer own, peer;  // `own` holds the private key: wiped when it goes
  if (rc == QX_OK) rc = LibraryKeyLists(own.get(), peer.get());
  if (rc == QX_OK) {
    rc = GWP_C1SetOwnKeys(ch, own.used().data(), own.used().size(), GWP_C1_KEY_LIST);
  }
  if (rc == QX_OK) {
    rc = GWP_C1SetPeerKeys(ch, peer.used().data(), peer.used().size(), GWP_C1_KEY_LIST);
  }
  return rc == QX_OK ? GWP_ChannelStart(ch, nullptr, 0) : rc;
}

// Reads the next message into `message`, growing it for a message longer than its room.
QX_RESULT ReadMessage(GWP_CHANNEL* ch, qxpr::Buffer& message) {
  // For a 40000-byte message, the first read with 16384 bytes of room returns GWP_TOOLARGE with
  // `n` set to the room it needs. The room grows to `n` and the read is repeated, with
  // GWP_READ_KEEP passed on each read.
  std::size_t room = kFirstRoom;
  for (;;) {
    if (const QX_RESULT rc = QX_BufferReserve(message.get(), 0, room); rc != QX_OK) return rc;
    const std::span<std::uint8_t> into = qxpr::BufferRoom(*message.get());
    std::size_t n = 0;
    const QX_RESULT rc =
        GWP_ChannelRead(ch, nullptr, &n, into.data(), into.size(), nullptr, GWP_READ_KEEP);
    // The commit marks the `n` bytes read as the buffer's used part.
    if (rc == QX_OK) return QX_BufferCommit(message.get(), n);
    if (rc != GWP_TOOLARGE) return rc;
    room = n;
  }
}

int Fail(const char* step, QX_RESULT rc) {
  // Goes to standard error because standard output carries only channel frames.
  std::fprintf(stderr, "nvpiaux: %s failed: %s (%d)\n", step, QX_ErrorName(rc), rc);
  return kExitChannelFailure;
}

}  // namespace

int ServePipe(int in_fd, int out_fd, Protector& protector) {
  Pipes pipes{in_fd, out_fd};
  Channel channel(&pipes);
  // A failed handshake, including one with a hub that lacks the built-in key, ends the program
  // before any request is read.
  if (const QX_RESULT rc = Open(channel.get()); rc != QX_OK) return Fail("handshake", rc);
  for (;;) {
    // Declared inside the loop so each request's buffers are released before the next message is
    // read.
    qxpr::Buffer request, reply;  // both may hold values: wiped when they go
    QX_RESULT rc = ReadMessage(channel.get(), request);
    if (rc == QX_FINISHED) return kExitDone;
    if (rc != QX_OK) return Fail("read", rc);
    Outcome outcome;
    // Serve fails only when writing into the reply buffer fails; a refused request still gets a
    // reply carrying its result code.
    if (rc = protector.Serve(request.used(), reply.get(), &outcome); rc != QX_OK) {
      return Fail("reply", rc);
    }
    const std::span<std::uint8_t> out = reply.used();
    rc = GWP_ChannelWrite(channel.get(), nullptr, nullptr, out.data(), out.size(), nullptr, 0);
    if (rc != QX_OK) return Fail("write", rc);
    // After answering the clean-up, the program exits on its own without waiting for end of input.
    if (outcome.function == nvpi::kCleanup) return kExitDone;
  }
}

}  // namespace nvpi_standin
