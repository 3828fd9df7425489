#include "qxpr/trace.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/current_dir.h"

namespace {

// A sink that keeps the category, message and LIBC part of every record, and that itself runs
// a failing runtime call to show that no nested record reaches it.
struct RecordingSink {
  QX_TRACESINK base{&Sink};
  std::vector<std::string> seen;

  static QX_RESULT Sink(const QX_TRACEMSG* r, QX_TRACESINK* s) {
    auto* self = reinterpret_cast<RecordingSink*>(s);
    std::string line = std::string(r->category) + " " + std::to_string(r->level);
    for (const QX_TRACEPART* p = r->attachments; p != nullptr; p = p->next) {
      if (std::string(p->kind) == "QX_TRACEMSG_LIBC") {
        const auto* libc = reinterpret_cast<const QX_TRACEMSG_LIBC*>(p);
        line += std::string(" ") + libc->call + " " + std::to_string(libc->error);
      }
    }
    self->seen.push_back(line);
    QX_DirSetCurrent("/nonexistent/inside/sink");  // would trace again if nesting were allowed
    return QX_OK;
  }
};

static_assert(offsetof(RecordingSink, base) == 0, "the sink record must come first");

TEST(TraceTest, FailedCallReachesSinkOnceWithoutNesting) {
  RecordingSink sink;
  ASSERT_EQ(QX_TraceRegisterSink(&sink.base), QX_OK);
  EXPECT_EQ(QX_DirSetCurrent("/nonexistent/kovra"), QX_ENOENT);
  ASSERT_EQ(QX_TraceRegisterSink(nullptr), QX_OK);
  ASSERT_EQ(sink.seen.size(), 1u);
  EXPECT_EQ(sink.seen[0], "qxpr/file 30 chdir " + std::to_string(ENOENT));

  // With the do-nothing sink back, nothing more arrives.
  EXPECT_EQ(QX_DirSetCurrent("/nonexistent/kovra"), QX_ENOENT);
  EXPECT_EQ(sink.seen.size(), 1u);
}

TEST(TraceTest, TraceLibcReturnsTheErrorUnchanged) {
  EXPECT_EQ(QX_TraceLibc(QX_TRACE_FAILURE, "qxpr/process", "x", EBUSY, __FILE__, __LINE__), EBUSY);
  EXPECT_EQ(QX_TRACE_ERRNO("qxpr/process", "x", ETIMEDOUT), QX_ERROR_GENERIC);
  EXPECT_EQ(QX_TraceEmit(nullptr), QX_EINVAL);
  QX_TRACESINK broken{nullptr};
  EXPECT_EQ(QX_TraceRegisterSink(&broken), QX_EINVAL);
}

}  // namespace
