/*
 * Exercises the queue API end to end over real sockets. It covers name checks and the abstract
 * socket address a queue name becomes, then readers and writers in one process, across forked
 * processes and behind a sender check. Each test gets a namespace of its own through the
 * environment variable set in SetUp. The fixture closes every handle it still holds at TearDown,
 * so a test that stops midway leaves no name bound for the next one. Raw datagram sockets deliver
 * units no library writer would produce, and forked children report their verdict through exit
 * statuses read back by ExitStatus.
 */
#include "biblkovra/msg_queue.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "biblkovra/msg_queue_address.h"
#include "biblkovra/msg_queue_pieces.h"
#include "qxpr/environment.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// New-format queues use PIECES on both sides. An old-format pair needs JOIN on the reader and
// SPLIT on the writer to carry messages longer than one unit.
constexpr std::uint32_t kNew = QX_MSGQUEUE_MAILSLOT | QX_MSGQUEUE_PIECES;
constexpr std::uint32_t kOldReader = QX_MSGQUEUE_MAILSLOT | QX_MSGQUEUE_JOIN;
constexpr std::uint32_t kOldWriter = QX_MSGQUEUE_MAILSLOT | QX_MSGQUEUE_SPLIT;
constexpr char kName[] = "Kovra/queues/test.1";

// ---- Addresses ---------------------------------------------------------------------------

std::string PlatformOf(const char* name) {
  biblkovra::PlatformName p{};
  // Any failure maps to "refused", so each case compares only whether a name was taken and what it
  // became.
  return biblkovra::MakePlatformName(name, &p) == QX_OK ? std::string(p.view()) : "refused";
}

TEST(MsgQueueAddress, PlatformNames) {
  // Slashes and backslashes both become backslashes under the mailslot prefix. A colon, an empty
  // name and a null pointer are all refused.
  const std::pair<const char*, const char*> cases[] = {
      {"Kovra/queues/pdvrd.95", R"(\\.\mailslot\Kovra\queues\pdvrd.95)"},
      {"Kovra\\queues/mixed", R"(\\.\mailslot\Kovra\queues\mixed)"},
      {"a", R"(\\.\mailslot\a)"},
      {"Kovra/queues:pdv", "refused"},
      {"", "refused"},
      {nullptr, "refused"},
  };
  for (const auto& [name, platform] : cases) EXPECT_EQ(PlatformOf(name), platform);
  for (const char c : std::string("<>\":|?*")) {
    EXPECT_EQ(PlatformOf(("q" + std::string(1, c)).c_str()), "refused") << c;
  }
  const std::string longest(64 - 13, 'x');  // "\\.\mailslot\" takes 13 of the 64
  // 13 + 51 = 64 characters is the longest platform name accepted; one more character is refused.
  EXPECT_EQ(PlatformOf(longest.c_str()).size(), 64u);
  EXPECT_EQ(PlatformOf((longest + "x").c_str()), "refused");
}

TEST(MsgQueueAddress, AbstractNamesFoldCaseAndCarryTheNamespace) {
  const auto path = [](std::string_view platform, std::string_view ns) {
    biblkovra::QueueAddress a{};
    EXPECT_EQ(biblkovra::MakeQueueAddress(platform, ns, &a), QX_OK);
    // length covers the whole sockaddr_un, so the path's size is length less the offset of
    // sun_path.
    const std::size_t n = a.length - offsetof(sockaddr_un, sun_path);
    return std::string(a.address.sun_path, n);
  };
  // The path starts with a NUL byte, which places it in Linux's abstract socket namespace. The
  // platform name is lower-cased, while the namespace keeps its case and sits between the prefix
  // and the name.
  EXPECT_EQ(path(R"(\\.\mailslot\Kovra\Q.95)", ""),
            std::string(1, '\0') + R"(kovra-mailslot:\\.\mailslot\kovra\q.95)");
  EXPECT_EQ(path(R"(\\.\mailslot\Q)", "Site7"),
            std::string(1, '\0') + R"(kovra-mailslot:Site7:\\.\mailslot\q)");
  biblkovra::QueueAddress a{};
  const std::string platform(64, 'p');
  // 1 NUL + 15 for "kovra-mailslot:" + 27 + 1 for the colon + 64 = 108 bytes, the whole of
  // sun_path; a 28-byte namespace would need 109.
  EXPECT_EQ(biblkovra::MakeQueueAddress(platform, std::string(27, 'n'), &a), QX_OK);
  EXPECT_EQ(biblkovra::MakeQueueAddress(platform, std::string(28, 'n'), &a), QX_ENAMETOOLONG);
}

// ---- Queues ------------------------------------------------------------------------------

// Every test works in a namespace of its own, so tests running at the same time never meet.
class MsgQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    // The pid plus a per-process counter keeps each namespace distinct, both across tests in this
    // process and across processes running the tests at once.
    ns_ = "qt" + std::to_string(::getpid()) + "." + std::to_string(counter++);
    ASSERT_EQ(QX_EnvSet(biblkovra::kQueueNamespaceVariable, ns_.c_str()), QX_OK);
  }
  void TearDown() override {
    // Handles still open after a failed assertion are closed here, so the queue name is released
    // before the next test.
    for (QX_MSGQUEUE* q : open_) QX_MsgQueueClose(q);
  }

  QX_MSGQUEUE* Create(std::uint32_t flags = kNew, const char* name = kName) {
    QX_MSGQUEUE* q = nullptr;
    EXPECT_EQ(QX_MsgQueueCreate(&q, name, flags), QX_OK);
    if (q != nullptr) open_.push_back(q);
    return q;
  }
  QX_MSGQUEUE* Open(std::uint32_t flags = kNew, const char* name = kName) {
    QX_MSGQUEUE* q = nullptr;
    EXPECT_EQ(QX_MsgQueueOpen(&q, name, flags), QX_OK);
    if (q != nullptr) open_.push_back(q);
    return q;
  }
  void Close(QX_MSGQUEUE* q) {
    // The handle is removed from open_ first, so TearDown does not close it a second time.
    std::erase(open_, q);
    EXPECT_EQ(QX_MsgQueueClose(q), QX_OK);
  }

  // A raw datagram socket connected to the queue, for units no writer of ours would send.
  int RawWriter(const char* name = kName) {
    biblkovra::PlatformName platform{};
    biblkovra::QueueAddress a{};
    EXPECT_EQ(biblkovra::QueueAddressFor(name, &platform, &a), QX_OK);
    // The caller owns the returned descriptor and must close it; the fixture does not track it.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&a.address), a.length), 0);
    return fd;
  }

  // 1 << 17 = 131072 bytes is more than any message these tests send, so the default read never
  // truncates. The buffer is then cut to the length the read reports.
  static Bytes Read(QX_MSGQUEUE* q, std::size_t size = 1 << 17, QX_RESULT expect = QX_OK) {
    Bytes buf(size);
    std::size_t length = 0;
    EXPECT_EQ(QX_MsgQueueRead(q, buf.data(), buf.size(), &length), expect);
    buf.resize(length);
    return buf;
  }

  std::string ns_;
  std::vector<QX_MSGQUEUE*> open_;
};

Bytes Pattern(std::size_t n, std::uint32_t seed) {
  Bytes m(n);
  for (std::size_t i = 0; i < n; ++i)
    m[i] = static_cast<std::uint8_t>((i * 13 + seed * 7 + 1) % 251);
  return m;
}

TEST_F(MsgQueueTest, MessagesArriveWholeInBothFormats) {
  for (const auto& [reader_flags, writer_flags] :
       {std::pair{kNew, kNew}, std::pair{kOldReader, kOldWriter}}) {
    QX_MSGQUEUE* reader = Create(reader_flags);
    QX_MSGQUEUE* writer = Open(writer_flags);
    ASSERT_NE(writer, nullptr);
    // The lengths sit at the unit boundaries of both formats: 16380 is one new-format piece and
    // 16381 is two, 16384 is one old-format unit and 16385 is the first split one, and 70000 takes
    // several pieces in either format.
    for (const std::size_t n : {0u, 1u, 16380u, 16381u, 16384u, 16385u, 70000u}) {
      const Bytes m = Pattern(n, static_cast<std::uint32_t>(n));
      ASSERT_EQ(QX_MsgQueueWrite(writer, m.data(), m.size()), QX_OK);
      EXPECT_EQ(Read(reader), m) << n;
    }
    // Both handles are closed before the next pair, because the next Create binds the same name.
    Close(writer);
    Close(reader);
  }
}

TEST_F(MsgQueueTest, AShortBufferGetsTheFirstBytesAndTheNextReadTheNextMessage) {
  QX_MSGQUEUE* reader = Create();
  QX_MSGQUEUE* writer = Open();
  const Bytes twenty = Pattern(20, 1);
  const Bytes next = Pattern(5, 2);
  ASSERT_EQ(QX_MsgQueueWrite(writer, twenty.data(), twenty.size()), QX_OK);
  ASSERT_EQ(QX_MsgQueueWrite(writer, next.data(), next.size()), QX_OK);
  // A 10-byte buffer gets the first 10 bytes of the 20-byte message and QX_EMSGSIZE. The rest is
  // discarded, and the next read starts at the next message.
  EXPECT_EQ(Read(reader, 10, QX_EMSGSIZE), Bytes(twenty.begin(), twenty.begin() + 10));
  EXPECT_EQ(Read(reader, 10), next);
}

TEST_F(MsgQueueTest, ControlMessages) {
  QX_MSGQUEUE* reader = Create();
  QX_MSGQUEUE* writer = Open();
  const Bytes m = Pattern(3, 3);
  ASSERT_EQ(QX_MsgQueueWriteControl(writer, QX_MSGQUEUE_CONTROL1), QX_OK);
  ASSERT_EQ(QX_MsgQueueWriteControl(writer, QX_MSGQUEUE_CONTROL2), QX_OK);
  ASSERT_EQ(QX_MsgQueueWrite(writer, m.data(), m.size()), QX_OK);
  // A kind-1 control message reads as QX_NEGREQUEST with no bytes.
  EXPECT_TRUE(Read(reader, 16, QX_NEGREQUEST).empty());
  EXPECT_EQ(Read(reader), m);  // the kind-2 message was consumed on the way
  // 4095 is not a control kind, so it is refused.
  EXPECT_EQ(QX_MsgQueueWriteControl(writer, 4095), QX_EINVAL);

  // A second queue under another name serves the old-format pair. Its handles stay in open_ and
  // are closed at TearDown.
  ASSERT_NE(Create(kOldReader, "Kovra/queues/old"), nullptr);
  QX_MSGQUEUE* old_writer = Open(kOldWriter, "Kovra/queues/old");
  EXPECT_EQ(QX_MsgQueueWriteControl(old_writer, QX_MSGQUEUE_CONTROL1), QX_ENOSYS);
}

TEST_F(MsgQueueTest, RolesNamesAndFlags) {
  QX_MSGQUEUE* q = nullptr;
  // Opening needs a bound reader, and the output handle is left null on failure.
  EXPECT_EQ(QX_MsgQueueOpen(&q, kName, kNew), QX_ENOENT);  // no reader yet
  EXPECT_EQ(q, nullptr);
  QX_MSGQUEUE* reader = Create();
  EXPECT_EQ(QX_MsgQueueCreate(&q, kName, kNew), QX_EADDRINUSE);
  // Mailslot names ignore case.
  EXPECT_EQ(QX_MsgQueueCreate(&q, "KOVRA/QUEUES/TEST.1", kNew), QX_EADDRINUSE);
  // Backslashes and any letter case still find the queue created just above.
  QX_MSGQUEUE* writer = Open(kNew, "kovra\\queues\\TEST.1");
  ASSERT_NE(writer, nullptr);

  std::uint8_t byte = 0;
  std::size_t length = 0;
  // A handle is either a reader or a writer, and calls meant for the other side return
  // QX_EOPNOTSUPP. Null handles, buffers and data pointers return QX_EINVAL.
  EXPECT_EQ(QX_MsgQueueRead(writer, &byte, 1, &length), QX_EOPNOTSUPP);
  EXPECT_EQ(QX_MsgQueueWrite(reader, &byte, 1), QX_EOPNOTSUPP);
  EXPECT_EQ(QX_MsgQueueWriteControl(reader, QX_MSGQUEUE_CONTROL1), QX_EOPNOTSUPP);
  EXPECT_EQ(QX_MsgQueueRead(reader, nullptr, 1, &length), QX_EINVAL);
  EXPECT_EQ(QX_MsgQueueRead(nullptr, &byte, 1, &length), QX_EINVAL);
  EXPECT_EQ(QX_MsgQueueWrite(writer, nullptr, 1), QX_EINVAL);
  EXPECT_EQ(QX_MsgQueueClose(nullptr), QX_EINVAL);

  // Each of these flag words is refused by Create with QX_EINVAL.
  for (const std::uint32_t flags : {0x40u, 0x41u | 0x08u, 0x141u}) {
    EXPECT_EQ(QX_MsgQueueCreate(&q, "Kovra/other", flags), QX_EINVAL) << flags;
  }
  // A colon in the name is refused, as it is in PlatformNames.
  EXPECT_EQ(QX_MsgQueueCreate(&q, "Kovra:other", kNew), QX_EINVAL);
  EXPECT_EQ(QX_MsgQueueCreate(nullptr, "Kovra/other", kNew), QX_EINVAL);

  Close(reader);
  EXPECT_EQ(QX_MsgQueueOpen(&q, kName, kNew), QX_ENOENT);  // the name went with the reader
}

TEST_F(MsgQueueTest, MalformedAndOversizeUnitsAreReportedAndSkipped) {
  QX_MSGQUEUE* reader = Create();
  const int raw = RawWriter();
  // Each raw unit breaks the header, giving one QX_EBADMSG read with no bytes, after which the
  // queue goes on.
  const Bytes units[] = {
      {0xFE, 0xFF},                   // shorter than a header
      {0xFE, 0xFF, 0xFE, 0xFA, 'a'},  // not the marker
      {0xFE, 0xFF, 0xFD, 0xF0, 'a'},  // unknown type
  };
  for (const Bytes& u : units) {
    ASSERT_EQ(::send(raw, u.data(), u.size(), 0), static_cast<ssize_t>(u.size()));
    EXPECT_TRUE(Read(reader, 64, QX_EBADMSG).empty());
  }
  Bytes big = Pattern(20000, 9);
  // The FA header is valid, but the 20000-byte datagram is above kQueueUnit, so even a 64 KiB
  // buffer gets QX_EMSGSIZE and no bytes.
  big[0] = 0xFE, big[1] = 0xFF, big[2] = 0xFD, big[3] = 0xFA;
  ASSERT_EQ(::send(raw, big.data(), big.size(), 0), static_cast<ssize_t>(big.size()));
  EXPECT_TRUE(Read(reader, 1 << 16, QX_EMSGSIZE).empty());

  const Bytes good = {0xFE, 0xFF, 0xFD, 0xFA, 'o', 'k'};
  ASSERT_EQ(::send(raw, good.data(), good.size(), 0), static_cast<ssize_t>(good.size()));
  // After all the bad units, a well-formed one is still delivered normally.
  EXPECT_EQ(Read(reader), (Bytes{'o', 'k'}));
  ::close(raw);
}

TEST_F(MsgQueueTest, TheFirstReadOutlivesItsTimeOut) {
  QX_MSGQUEUE* reader = Create();
  const Bytes m = Pattern(7, 7);
  // The writer appears only after 500 ms, well after the read has started waiting.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    QX_MSGQUEUE* w = nullptr;
    ASSERT_EQ(QX_MsgQueueOpen(&w, kName, kNew), QX_OK);
    EXPECT_EQ(QX_MsgQueueWrite(w, m.data(), m.size()), QX_OK);
    QX_MsgQueueClose(w);
  });
  const auto start = Clock::now();
  EXPECT_EQ(Read(reader), m);  // not a time-out after 200 ms: the read goes on
  // The read returned only once the message came, at least 400 ms after it started.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(400));
  late.join();
}

TEST_F(MsgQueueTest, NamespacesKeepQueuesOfTheSameNameApart) {
  QX_MSGQUEUE* mine = Create();
  QX_MSGQUEUE* mine_writer = Open();
  const std::string other = ns_ + "b";
  // Handles made before this change stay in the first namespace; the Create and Open below use the
  // new one.
  ASSERT_EQ(QX_EnvSet(biblkovra::kQueueNamespaceVariable, other.c_str()), QX_OK);
  QX_MSGQUEUE* theirs = Create();  // same name, another namespace: no conflict
  QX_MSGQUEUE* theirs_writer = Open();
  // The writes go out in the opposite order to the reads, so each reader getting exactly its own
  // byte shows the two queues are apart.
  ASSERT_EQ(QX_MsgQueueWrite(theirs_writer, "B", 1), QX_OK);
  ASSERT_EQ(QX_MsgQueueWrite(mine_writer, "A", 1), QX_OK);
  EXPECT_EQ(Read(mine), Bytes{'A'});
  EXPECT_EQ(Read(theirs), Bytes{'B'});
}

// ---- Across processes --------------------------------------------------------------------

// Runs `body` in a child process; its exit status is the test's verdict there.
template <typename Body>
pid_t Spawn(Body body) {
  const pid_t pid = ::fork();
  // _exit ends the child with body's return value, without running the exit handlers or static
  // destructors copied from the test process.
  if (pid == 0) ::_exit(body());
  return pid;
}

int ExitStatus(pid_t pid) {
  int status = 0;
  // Returns -1 when the wait fails or the child was ended by a signal, so a crashed child never
  // passes as exit 0.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A message that names its writer and number and whose length varies from 1 byte to a few
// pieces, so that split messages of several writers are in flight together.
Bytes Numbered(std::uint32_t writer, std::uint32_t seq) {
  // Sizes cycle by (writer + seq) mod 5, so the writers usually send different lengths at once,
  // and 16381 and 40000 split into two and three pieces.
  const std::size_t sizes[] = {8, 1000, 16380, 16381, 40000};
  Bytes m = Pattern(sizes[(writer + seq) % 5], writer * 1000 + seq);
  // The first 8 bytes are overwritten with the writer and sequence numbers in native byte order;
  // even the smallest size, 8, has room for them.
  std::memcpy(m.data(), &writer, 4);
  std::memcpy(m.data() + 4, &seq, 4);
  return m;
}

TEST_F(MsgQueueTest, ManyWritersOneReader) {
  constexpr std::uint32_t kWriters = 4;
  constexpr std::uint32_t kEach = 150;
  // The reader is created before the fork so the queue exists when each child opens it; otherwise
  // a child would return 1.
  QX_MSGQUEUE* reader = Create();
  std::vector<pid_t> children;
  for (std::uint32_t w = 0; w < kWriters; ++w) {
    children.push_back(Spawn([w] {
      QX_MSGQUEUE* q = nullptr;
      // Exit codes 1, 2 and 3 tell which step failed in the child.
      if (QX_MsgQueueOpen(&q, kName, kNew) != QX_OK) return 1;
      for (std::uint32_t i = 0; i < kEach; ++i) {
        const Bytes m = Numbered(w, i);
        if (QX_MsgQueueWrite(q, m.data(), m.size()) != QX_OK) return 2;
      }
      return QX_MsgQueueClose(q) == QX_OK ? 0 : 3;
    }));
  }
  std::map<std::uint32_t, std::uint32_t> next;  // writer -> next number expected
  // There is one read per message sent, 600 in all, so a lost message leaves the last read
  // waiting.
  for (std::uint32_t i = 0; i < kWriters * kEach; ++i) {
    const Bytes m = Read(reader);
    ASSERT_GE(m.size(), 8u);
    std::uint32_t w = 0, seq = 0;
    std::memcpy(&w, m.data(), 4);
    std::memcpy(&seq, m.data() + 4, 4);
    ASSERT_LT(w, kWriters);
    ASSERT_EQ(seq, next[w]++) << "writer " << w;  // in order, none twice, none missing
    ASSERT_EQ(m, Numbered(w, seq));
  }
  // Waits for every child: a nonzero status names the failed step, and -1 means an abnormal end.
  for (const pid_t pid : children) EXPECT_EQ(ExitStatus(pid), 0);
}

TEST_F(MsgQueueTest, AWriterReopensWhenTheReaderRestarts) {
  constexpr std::uint32_t kTotal = 400;
  int report[2];
  // The child sends its failure count back through this pipe, because its exit status already
  // carries the verdict.
  ASSERT_EQ(::pipe(report), 0);
  // The writer does what the hub does: on a failed write close, open again (every 20 ms
  // until the reader is back) and send the same message again.
  const pid_t writer = Spawn([&] {
    std::uint32_t failures = 0;
    QX_MSGQUEUE* q = nullptr;
    for (std::uint32_t seq = 0; seq < kTotal;) {
      if (q == nullptr && QX_MsgQueueOpen(&q, kName, kNew) != QX_OK) {
        q = nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      const Bytes m = Numbered(0, seq);
      // seq advances only on a successful write. A failed write closes the handle, and the loop
      // reopens and sends the same message again.
      if (QX_MsgQueueWrite(q, m.data(), m.size()) == QX_OK) {
        ++seq;
        continue;
      }
      ++failures;
      QX_MsgQueueClose(q);
      q = nullptr;
    }
    QX_MsgQueueClose(q);
    return ::write(report[1], &failures, sizeof failures) == sizeof failures ? 0 : 1;
  });
  // Created after the fork: a child holding a copy of the reader's socket would keep its name.
  QX_MSGQUEUE* first = Create();
  std::uint32_t last = 0;
  for (int i = 0; i < 50; ++i) {  // the first reader takes some messages, then goes away
    // Each read records the number of the message taken, so the second reader can check it only
    // gets later ones.
    const Bytes m = Read(first);
    ASSERT_GE(m.size(), 8u);
    std::memcpy(&last, m.data() + 4, 4);
  }
  Close(first);
  // During the 100 ms with no reader bound, the writer's sends fail; the failure count checked at
  // the end relies on this.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  QX_MSGQUEUE* second = Create();
  for (;;) {
    const Bytes m = Read(second);
    ASSERT_GE(m.size(), 8u);
    std::uint32_t seq = 0;
    std::memcpy(&seq, m.data() + 4, 4);
    ASSERT_GT(seq, last);  // whole, never twice, in order; what was in flight may be lost
    ASSERT_EQ(m, Numbered(0, seq));
    last = seq;
    // The loop ends at the last message number, when the writer has sent everything.
    if (seq == kTotal - 1) break;
  }
  EXPECT_EQ(ExitStatus(writer), 0);
  std::uint32_t failures = 0;
  ASSERT_EQ(::read(report[0], &failures, sizeof failures), static_cast<ssize_t>(sizeof failures));
  // At least one write failed, so the writer did run into the gap between the two readers.
  EXPECT_GE(failures, 1u);
  ::close(report[0]);
  ::close(report[1]);
}

// A reader that gives its queue up: writers are refused at once, old handles and new ones
// alike, while what was queued before is still handed out; then the end, and no reader.
TEST_F(MsgQueueTest, AShutReaderRefusesWritersAfterHandingOutWhatWasQueued) {
  QX_MSGQUEUE* reader = Create();
  QX_MSGQUEUE* writer = Open();
  const Bytes a = Pattern(10, 1), b = Pattern(20000, 2);  // b goes as two units
  ASSERT_EQ(QX_MsgQueueWrite(writer, a.data(), a.size()), QX_OK);
  ASSERT_EQ(QX_MsgQueueWrite(writer, b.data(), b.size()), QX_OK);
  EXPECT_EQ(QX_MsgQueueShutdown(nullptr), QX_EINVAL);
  // Only a reader can shut its queue down: a null handle returns QX_EINVAL and a writer returns
  // QX_EOPNOTSUPP.
  EXPECT_EQ(QX_MsgQueueShutdown(writer), QX_EOPNOTSUPP);
  ASSERT_EQ(QX_MsgQueueShutdown(reader), QX_OK);

  // After shutdown, writes fail with QX_EPIPE even though the name can still be opened, as the
  // Open below shows.
  EXPECT_EQ(QX_MsgQueueWrite(writer, a.data(), a.size()), QX_EPIPE);
  QX_MSGQUEUE* late = Open();
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(QX_MsgQueueWrite(late, a.data(), a.size()), QX_EPIPE);
  EXPECT_EQ(QX_MsgQueueWriteControl(late, QX_MSGQUEUE_CONTROL1), QX_EPIPE);

  // Messages queued before the shutdown, including both units of b, are still delivered in order.
  EXPECT_EQ(Read(reader), a);
  EXPECT_EQ(Read(reader), b);
  // Once the queue is drained, every further read returns QX_ESHUTDOWN.
  EXPECT_TRUE(Read(reader, 64, QX_ESHUTDOWN).empty());
  EXPECT_TRUE(Read(reader, 64, QX_ESHUTDOWN).empty());
  Close(reader);
  QX_MSGQUEUE* none = nullptr;
  // Closing the reader unbinds the name, so opening fails just as with no reader at all.
  EXPECT_EQ(QX_MsgQueueOpen(&none, kName, kNew), QX_ENOENT);
}

// The reader's thread waits in a read when another thread gives the queue up: the read wakes.
TEST_F(MsgQueueTest, AShutdownWakesAWaitingRead) {
  QX_MSGQUEUE* reader = Create();
  QX_MSGQUEUE* writer = Open();
  // The reading thread sets this once its first message arrived; it is atomic because the main
  // thread polls it.
  std::atomic<bool> first{false};
  std::promise<QX_RESULT> end;
  std::thread reading([&] {
    first = Read(reader) == Bytes{7};
    Bytes buf(64);
    std::size_t length = 0;
    // This second read has nothing to take and waits until the shutdown.
    end.set_value(QX_MsgQueueRead(reader, buf.data(), buf.size(), &length));
  });
  const std::uint8_t seven = 7;
  ASSERT_EQ(QX_MsgQueueWrite(writer, &seven, 1), QX_OK);
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (!first && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(QX_MsgQueueShutdown(reader), QX_OK);
  std::future<QX_RESULT> rc = end.get_future();
  // If the read is still blocked after 20 s, one more message is written so the thread can end and
  // the join below returns.
  if (rc.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the read did not wake";
    QX_MsgQueueWrite(writer, &seven, 1);  // only a queue still taking messages wakes it so
  }
  reading.join();
  EXPECT_TRUE(first);
  EXPECT_EQ(rc.get(), QX_ESHUTDOWN);
}

// ---- Who may send -----------------------------------------------------------------------

// Sends `unit` as one datagram to `to` from a child process that has first become `uid`/`gid`
// (no other groups); the child's exit status says whether each step worked. Only system calls
// run in the child.
pid_t SendAs(uid_t uid, gid_t gid, const biblkovra::QueueAddress& to, const Bytes& unit) {
  return Spawn([&] {
    // Supplementary groups are cleared and setgid runs before setuid, because once the child gives
    // up root it can no longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) return 2;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Exit codes 2, 3 and 4 name the step that failed.
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&to.address), to.length) != 0) {
      return 3;
    }
    // The child connects and sends on its own socket after switching ids, so the datagram comes
    // from the new user and group.
    const ssize_t n = ::send(fd, unit.data(), unit.size(), 0);
    return n == static_cast<ssize_t>(unit.size()) ? 0 : 4;
  });
}

// A reader made with a sender check takes datagrams of its allowed users and groups only; the
// others are dropped unread, counted, and the last one's ids are kept. A reader without the
// check takes everyone's.
TEST_F(MsgQueueTest, AReaderWithASenderCheckTakesOnlyItsSenders) {
  if (::geteuid() != 0) GTEST_SKIP() << "sending as another user needs root (setuid)";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "this system has no user nobody";
  const uid_t nobody_uid = nobody->pw_uid;
  const gid_t nobody_gid = nobody->pw_gid;
  constexpr gid_t kGroup = 4242;  // any group nobody is not in
  // The check allows the test's effective user and the group kGroup; as the case of nobody in
  // kGroup shows, matching either one is enough.
  const QX_MSGQUEUE_SENDERS senders{{::geteuid()}, 1, {kGroup}, 1};
  QX_MSGQUEUE* checked = nullptr;
  // This queue is made with QX_MsgQueueCreateEx rather than Create, so it is added to open_ by
  // hand for TearDown.
  ASSERT_EQ(QX_MsgQueueCreateEx(&checked, kName, kNew, &senders), QX_OK);
  open_.push_back(checked);
  constexpr char kPlain[] = "Kovra/queues/test.2";
  QX_MSGQUEUE* plain = Create(kNew, kPlain);
  biblkovra::PlatformName platform{};
  biblkovra::QueueAddress to_checked{}, to_plain{};
  ASSERT_EQ(biblkovra::QueueAddressFor(kName, &platform, &to_checked), QX_OK);
  ASSERT_EQ(biblkovra::QueueAddressFor(kPlain, &platform, &to_plain), QX_OK);

  struct Case {
    const char* what;
    uid_t uid;
    gid_t gid;
    bool check;
    bool taken;
  };
  // Against the checked reader, the reader's own user passes by uid, and nobody passes only when
  // sending with kGroup. The reader without a check takes nobody's message too.
  const Case cases[] = {
      {"the reader's own user", ::geteuid(), ::getegid(), true, true},
      {"nobody", nobody_uid, nobody_gid, true, false},
      {"nobody in the allowed group", nobody_uid, kGroup, true, true},
      {"nobody, to a reader without a check", nobody_uid, nobody_gid, false, true},
  };
  std::uint64_t refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes payload = Pattern(100, c.uid + c.gid);
    // A single FA piece holds the whole payload, so each case is one datagram and one message.
    Bytes unit{0xFE, 0xFF, 0xFD, 0xFA};
    unit.insert(unit.end(), payload.begin(), payload.end());
    const pid_t child = SendAs(c.uid, c.gid, c.check ? to_checked : to_plain, unit);
    // ExitStatus waits for the child, so its datagram has been sent before the reader reads.
    ASSERT_EQ(ExitStatus(child), 0);
    QX_MSGQUEUE* reader = c.check ? checked : plain;
    if (c.taken) {
      EXPECT_EQ(Read(reader), payload);
    } else {
      // A refused datagram reads as QX_EACCES with no bytes. The refused counter tracks the total
      // the checked reader should report.
      EXPECT_EQ(Read(reader, 1 << 17, QX_EACCES), Bytes{});
      ++refused;
    }
    QX_MSGQUEUE_REFUSALS r{};
    // The refusal count is read from the checked reader after every case; cases sent to the plain
    // reader leave it unchanged.
    ASSERT_EQ(QX_MsgQueueRefusals(checked, &r), QX_OK);
    EXPECT_EQ(r.count, refused);
    if (!c.taken) {
      EXPECT_EQ(r.uid, c.uid);
      EXPECT_EQ(r.gid, c.gid);
      // The kept ids are those of the last refused datagram, which are the child's uid, gid and
      // pid.
      EXPECT_EQ(r.pid, child);
    }
  }
  QX_MSGQUEUE_REFUSALS r{};
  EXPECT_EQ(QX_MsgQueueRefusals(plain, &r), QX_OK);
  // A reader without a check never counts a refusal.
  EXPECT_EQ(r.count, 0u);
}

}  // namespace
