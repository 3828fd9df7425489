/*
 * Starts a program with posix_spawn, with its standard input and output on two pipes, and lets the
 * parent write to it, read from it, close its ends, wait for it with a growing pause and kill it.
 * QX_ChildStart fills the QX_CHILD record that every other call takes. Each pipe end goes either
 * to the child through the spawn's file actions or into that record, and the Pipe destructors
 * close whatever was not taken. Writes run under SigpipeBlock, so a reader that has gone away
 * shows as QX_EPIPE. Reap clears the pid, after which wait and kill reject the record.
 */
#include "qxpr/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

#include "qxpr/clock.h"
#include "qxpr/thread.h"
#include "qxpr/trace.h"

// posix_spawn receives the parent's own environment through this, so the child inherits it.
extern char** environ;

namespace {

constexpr char kCategory[] = "QXPR";

QX_RESULT Failure(const char* call, int err) { return QX_TRACE_ERRNO(kCategory, call, err); }

// Ignores close's result and leaves -1, so a second call, or a destructor after Take, does
// nothing.
void CloseQuietly(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// A pipe pair, both ends close-on-exec; the spawn's file actions give the child its end.
struct Pipe {
  std::array<int, 2> fd{-1, -1};
  ~Pipe() {
    CloseQuietly(&fd[0]);
    CloseQuietly(&fd[1]);
  }
  QX_RESULT Open() { return ::pipe2(fd.data(), O_CLOEXEC) == 0 ? QX_OK : Failure("pipe2", errno); }
  // Hands one end out and leaves -1 in its place, so the destructor no longer closes it.
  int Take(int end) {
    const int f = fd[end];
    fd[end] = -1;
    return f;
  }
};

// SIGPIPE blocked for the calling thread while it lives; a SIGPIPE raised meanwhile by this
// thread's write is taken off the pending set before the old mask returns.
class SigpipeBlock {
 public:
  // Notes whether SIGPIPE was already pending before blocking it, so the destructor never consumes
  // a signal that this write did not raise.
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlock() {
    if (raised_ && !was_pending_) {
      const timespec none{0, 0};
      // A zero timeout removes the pending SIGPIPE without waiting; this must happen before the
      // old mask returns, or unblocking would deliver the signal.
      while (sigtimedwait(&pipe_, nullptr, &none) == -1 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void Raised() { raised_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool was_pending_ = false;
  bool raised_ = false;
};

}  // namespace

QX_RESULT QX_ChildStart(const char* const argv[], QX_CHILD* child) {
  if (argv == nullptr || argv[0] == nullptr || child == nullptr) return QX_EINVAL;
  *child = QX_CHILD{0, -1, -1};
  // With *child already reset, every early return below leaves the record empty while these
  // destructors close all four ends.
  Pipe in, out;  // in: parent -> child's standard input; out: child's standard output -> parent
  if (const QX_RESULT rc = in.Open(); rc != QX_OK) return rc;
  if (const QX_RESULT rc = out.Open(); rc != QX_OK) return rc;
  posix_spawn_file_actions_t actions;
  if (const int err = posix_spawn_file_actions_init(&actions); err != 0) {
    return Failure("posix_spawn_file_actions_init", err);
  }
  // In the child, dup2 places copies at 0 and 1 without close-on-exec, while the originals and the
  // parent's ends close at exec.
  int err = posix_spawn_file_actions_adddup2(&actions, in.fd[0], STDIN_FILENO);
  if (err == 0) err = posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
  pid_t pid = 0;
  if (err == 0) {
    // argv[0] is used as a path exactly as given, with no search; posix_spawn returns an error
    // number rather than setting errno.
    err = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  // The file actions are destroyed before either outcome is reported.
  if (err != 0) return Failure("posix_spawn", err);
  *child = QX_CHILD{pid, in.Take(1), out.Take(0)};  // the child's ends close with the pipes
  return QX_OK;
}

QX_RESULT QX_ChildWrite(QX_CHILD* child, const void* bytes, std::size_t size) {
  if (child == nullptr || child->to_child < 0 || (bytes == nullptr && size > 0)) return QX_EINVAL;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  SigpipeBlock block;
  // write may take fewer bytes than asked, so the loop advances by what it took; a null `bytes`
  // with size 0 skips the loop and succeeds.
  while (size > 0) {
    const ssize_t n = ::write(child->to_child, p, size);
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (err == EPIPE) {
        // Marks the SIGPIPE this write raised, so the block's destructor removes it.
        block.Raised();
        return QX_EPIPE;
      }
      return Failure("write", err);
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return QX_OK;
}

QX_RESULT QX_ChildRead(QX_CHILD* child, void* buf, std::size_t size, std::size_t* count) {
  if (child == nullptr || child->from_child < 0 || count == nullptr || buf == nullptr ||
      size == 0) {
    return QX_EINVAL;
  }
  *count = 0;
  // *count stays 0 for every result except QX_OK; since size is at least 1, a read of 0 bytes
  // means the child's output has ended.
  for (;;) {
    const ssize_t n = ::read(child->from_child, buf, size);
    if (n > 0) {
      *count = static_cast<std::size_t>(n);
      return QX_OK;
    }
    if (n == 0) return QX_FINISHED;
    if (errno != EINTR) return Failure("read", errno);
  }
}

QX_RESULT QX_ChildClose(QX_CHILD* child) {
  if (child == nullptr) return QX_EINVAL;
  QX_RESULT rc = QX_OK;
  for (int* fd : {&child->to_child, &child->from_child}) {
    if (*fd < 0) continue;
    // The field is cleared before close, so a repeated call never closes the number again; an
    // EINTR from close is not reported, and later failures do not replace the first.
    const int f = *fd;
    *fd = -1;
    if (::close(f) != 0 && errno != EINTR && rc == QX_OK) rc = Failure("close", errno);
  }
  return rc;
}

namespace {

// Reaps the child if it has ended: QX_OK with `*status`, QX_EAGAIN while it runs.
QX_RESULT Reap(QX_CHILD* child, int* status) {
  int ws = 0;
  pid_t r;
  do {
    // WNOHANG makes waitpid return 0 at once while the child runs.
    r = ::waitpid(child->pid, &ws, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return Failure("waitpid", errno);
  if (r == 0) return QX_EAGAIN;
  // A pid of 0 makes later QX_ChildWait and QX_ChildKill calls return QX_EINVAL instead of waiting
  // again.
  child->pid = 0;
  // An exit with 3 gives 3; a child ended by SIGKILL (9) gives 137.
  if (status != nullptr) {
    *status = WIFEXITED(ws) ? WEXITSTATUS(ws) : WIFSIGNALED(ws) ? 128 + WTERMSIG(ws) : ws;
  }
  return QX_OK;
}

}  // namespace

QX_RESULT QX_ChildWait(QX_CHILD* child, int timeout_ms, int* status) {
  if (child == nullptr || child->pid <= 0) return QX_EINVAL;
  const std::int64_t start = QX_MonotonicMs();
  // The pause doubles from 1 ms up to a cap of 20 ms (1, 2, 4, 8, 16, 20, 20, …); a timeout of 0
  // still makes one reap attempt before QX_ETIMEDOUT.
  std::uint32_t pause = 1;
  for (;;) {
    const QX_RESULT rc = Reap(child, status);
    if (rc != QX_EAGAIN) return rc;
    if (timeout_ms >= 0 && QX_MonotonicMs() - start >= timeout_ms) return QX_ETIMEDOUT;
    QX_Sleep(pause);
    pause = pause < 20 ? pause * 2 : 20;
  }
}

QX_RESULT QX_ChildKill(QX_CHILD* child) {
  if (child == nullptr || child->pid <= 0) return QX_EINVAL;
  // ESRCH is not treated as a failure; the unlimited wait then reaps the child and clears its pid.
  if (::kill(child->pid, SIGKILL) != 0 && errno != ESRCH) return Failure("kill", errno);
  return QX_ChildWait(child, -1, nullptr);
}
