/*
 * Tests the trace registry and dispatch through the public calls: ordering of sinks, stopping at
 * QX_FINISHED, frame linking, dropping records made inside a sink, and tracing from a thread with
 * no per-thread record. Each sink is a RecordingSink whose embedded QX_TRACESINK lets the callback
 * recover the whole object and log one line per record. The registry is process-wide, so TearDown
 * restores its start state after every test. Emit sends a detail-level record with no parts of its
 * own.
 */
#include "qxpr/trace.h"

#include <cerrno>
#include <string>
#include <condition_variable>
#include <mutex>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/current_dir.h"
#include "qxpr/thread_record.h"

namespace {

// A sink that writes one line per record: its name, the category and the chain of parts.
struct RecordingSink {
  explicit RecordingSink(std::string n, QX_RESULT a = QX_OK, bool fail = false)
      : name(std::move(n)), answer(a), fail_inside(fail) {}

  QX_TRACESINK base{&Sink};
  std::string name;
  QX_RESULT answer;
  bool fail_inside;  // run a failing runtime call from inside the sink
  std::vector<std::string> seen;

  // Recovers the RecordingSink from the sink pointer, which works only because base sits at offset
  // zero. It then walks the chain in order, so a libc part comes before the frames linked behind
  // it, giving for example "a:qxpr/file libc=open at=Inner at=Outer".
  static QX_RESULT Sink(const QX_TRACEMSG* r, QX_TRACESINK* s) {
    auto* self = reinterpret_cast<RecordingSink*>(s);
    std::string line = self->name + ":" + r->category;
    for (const QX_TRACEPART* p = r->attachments; p != nullptr; p = p->next) {
      const std::string kind = p->kind;
      if (kind == "QX_TRACEMSG_LIBC") {
        line += " libc=" + std::string(reinterpret_cast<const QX_TRACEMSG_LIBC*>(p)->call);
      } else if (kind == "QX_TRACEMSG_SRC") {
        line += " at=" + std::string(reinterpret_cast<const QX_TRACEMSG_SRC*>(p)->function);
      }
    }
    self->seen.push_back(line);
    // The failing call makes a nested record on the same thread. QX_TraceEmit drops it while the
    // dispatching flag is set, so seen grows by one line per outer record.
    if (self->fail_inside) QX_DirSetCurrent("/nonexistent/inside/sink");
    return self->answer;
  }
};
static_assert(offsetof(RecordingSink, base) == 0, "the sink record must come first");

class TraceTest : public ::testing::Test {
 protected:
  void TearDown() override { QX_TraceSinks(nullptr, nullptr, 0x5000); }
  static void Emit(const char* category) {
    QX_TRACEMSG r{"QX_TRACEMSG", nullptr, category, "", __FILE__, __LINE__, QX_TRACE_DETAIL};
    QX_TraceEmit(&r);
  }
};

TEST_F(TraceTest, FailedCallReachesSinkOnceWithoutNesting) {
  RecordingSink sink("a", QX_OK, true);
  ASSERT_EQ(QX_TraceRegisterSink(&sink.base), QX_OK);
  EXPECT_EQ(QX_DirSetCurrent("/nonexistent/kovra"), QX_ENOENT);
  ASSERT_EQ(sink.seen, std::vector<std::string>{"a:qxpr/file libc=chdir"});
  // Null puts the do-nothing sink back under the name "", which leaves the registry silent. The
  // second failure then reaches nobody and seen stays at one.
  ASSERT_EQ(QX_TraceRegisterSink(nullptr), QX_OK);
  EXPECT_EQ(QX_DirSetCurrent("/nonexistent/kovra"), QX_ENOENT);
  EXPECT_EQ(sink.seen.size(), 1u);
}

TEST_F(TraceTest, FramesFollowTheRecordInnermostFirst) {
  RecordingSink sink("a");
  ASSERT_EQ(QX_TraceRegisterSink(&sink.base), QX_OK);
  {
    qxpr::TraceFrame outer("qxpr/inifile", "Outer", __FILE__, __LINE__);
    {
      qxpr::TraceFrame inner("qxpr/inifile", "Inner", __FILE__, __LINE__);
      QX_TraceLibc(QX_TRACE_FAILURE, "qxpr/file", "open", ENOENT, __FILE__, __LINE__);
      Emit("bare");
    }
    Emit("after");
  }
  Emit("none");
  EXPECT_EQ(sink.seen, (std::vector<std::string>{
                           "a:qxpr/file libc=open at=Inner at=Outer",
                           "a:bare at=Inner at=Outer",
                           "a:after at=Outer",
                           "a:none",
                       }));
  QX_TRACEMSG_SRC stray{};
  // Both scoped frames are popped by now, so the stack is empty. Once top is pushed, stray is not
  // the innermost frame and nothing is popped, so top's destructor still pops its own frame.
  EXPECT_EQ(QX_TracePopFrame(&stray), QX_ENOENT);
  qxpr::TraceFrame top("c", "Top", __FILE__, __LINE__);
  EXPECT_EQ(QX_TracePopFrame(&stray), QX_EINVAL);  // not the innermost one
}

TEST_F(TraceTest, SinksRunInOrderUntilOneFinishes) {
  RecordingSink first("first", QX_FINISHED);
  RecordingSink second("second");
  ASSERT_EQ(QX_TraceSinks(&second.base, "second", 5), QX_OK);
  // The order is now first, the do-nothing "" sink, then second. Because first answers
  // QX_FINISHED, dispatch stops before second.
  ASSERT_EQ(QX_TraceSinks(&first.base, "first", 5 | 0x10), QX_OK);  // goes first
  Emit("x");
  EXPECT_EQ(first.seen.size(), 1u);
  EXPECT_TRUE(second.seen.empty());
  first.answer = QX_OK;
  Emit("y");
  EXPECT_EQ(second.seen, std::vector<std::string>{"second:y"});
}

TEST_F(TraceTest, RegistryOperations) {
  RecordingSink s("s");
  EXPECT_EQ(QX_TraceSinks(&s.base, "dup", 5), QX_OK);
  EXPECT_EQ(QX_TraceSinks(&s.base, "dup", 5), QX_EEXIST);
  EXPECT_EQ(QX_TraceSinks(&s.base, "dup", 3), QX_OK);     // replace
  EXPECT_EQ(QX_TraceSinks(&s.base, "dup", 6), QX_OK);     // remove
  EXPECT_EQ(QX_TraceSinks(&s.base, "dup", 6), QX_ENOENT);
  // Removing the do-nothing sink empties the registry, so the sixteen names below fill it exactly.
  EXPECT_EQ(QX_TraceSinks(nullptr, "", 3), QX_OK);        // null removes too
  // 4 & 7 is 4, which is none of the selectors 0, 3, 5 or 6.
  EXPECT_EQ(QX_TraceSinks(&s.base, "x", 4), QX_EINVAL);   // unknown selector
  QX_TRACESINK empty{nullptr};
  EXPECT_EQ(QX_TraceSinks(&empty, "x", 3), QX_EINVAL);

  std::vector<std::string> names;
  for (int i = 0; i < 16; ++i) names.push_back("n" + std::to_string(i));
  for (const auto& n : names) ASSERT_EQ(QX_TraceSinks(&s.base, n.c_str(), 5), QX_OK) << n;
  EXPECT_EQ(QX_TraceSinks(&s.base, "seventeenth", 5), QX_ENOMEM);
  Emit("all");
  EXPECT_EQ(s.seen.size(), 16u);

  EXPECT_EQ(QX_TraceSinks(nullptr, nullptr, 0x6000), QX_OK);  // remove all
  // With no sinks the registry is silent, and emitting returns before any sink runs.
  Emit("nobody");
  EXPECT_EQ(s.seen.size(), 16u);
  EXPECT_EQ(QX_TraceSinks(nullptr, nullptr, 0x5000), QX_OK);  // the do-nothing sink again
  EXPECT_EQ(QX_TraceSinks(&s.base, "", 5), QX_EEXIST);
}

TEST_F(TraceTest, ThreadWithoutRecordStillTracesWithoutFrames) {
  RecordingSink sink("a", QX_OK, true);
  ASSERT_EQ(QX_TraceRegisterSink(&sink.base), QX_OK);
  // Foreign threads take the pooled records one by one (other tests of this process may hold
  // some already) until a thread finds none left: that one traces.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::thread> holders;
  bool traced = false;
  // Each holder blocks on cv and keeps its pooled record, so the pool drains. The loop stops at
  // the first thread that finds none, after at most the pool size plus one threads.
  for (std::size_t i = 0; i <= qxpr::kForeignRecordPoolSize && !traced; ++i) {
    std::atomic<int> answer{-1};  // 1 got a record and holds it, 0 had none and traced
    holders.emplace_back([&] {
      if (qxpr::CurrentThreadRecord() == nullptr) {
        // The push fails for lack of a record, so the frame is never popped and the record carries
        // no frame.
        qxpr::TraceFrame frame("c", "Lost", __FILE__, __LINE__);  // cannot be pushed
        QX_TraceLibc(QX_TRACE_FAILURE, "qxpr/file", "open", ENOENT, __FILE__, __LINE__);
        answer = 0;
        return;
      }
      answer = 1;
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return release; });
    });
    while (answer.load() < 0) std::this_thread::yield();
    traced = answer.load() == 0;
  }
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  for (auto& t : holders) t.join();
  ASSERT_TRUE(traced);
  // The sink's own failing call made no second record: the temporary record held the flag.
  EXPECT_EQ(sink.seen, std::vector<std::string>{"a:qxpr/file libc=open"});
}

TEST_F(TraceTest, TraceLibcReturnsTheErrorUnchanged) {
  EXPECT_EQ(QX_TraceLibc(QX_TRACE_FAILURE, "qxpr/process", "x", EBUSY, __FILE__, __LINE__), EBUSY);
  // The macro converts the unchanged error with QX_ErrorFromErrno, and ETIMEDOUT is expected to
  // give QX_ERROR_GENERIC.
  EXPECT_EQ(QX_TRACE_ERRNO("qxpr/process", "x", ETIMEDOUT), QX_ERROR_GENERIC);
  EXPECT_EQ(QX_TraceEmit(nullptr), QX_EINVAL);
  QX_TRACESINK broken{nullptr};
  EXPECT_EQ(QX_TraceRegisterSink(&broken), QX_EINVAL);
}

}  // namespace
