// Child programs that talk to their parent over their standard input and output.
//
// QX_ChildStart runs a program (no shell: the arguments are passed as they are) with its
// standard input and output on two pipes whose other ends the parent keeps, and its standard
// error inherited. The parent's ends are close-on-exec, so no later child inherits them.
// Writes never raise SIGPIPE: a child that has gone away gives QX_EPIPE.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "qxpr/result.h"

// A started child. Zero-initialise (`QX_CHILD child{};`); descriptors of -1 / a pid of 0 mean
// "none". The caller owns it until QX_ChildWait (or QX_ChildKill) has reaped the process and
// QX_ChildClose has closed the pipes.
struct QX_CHILD {
  pid_t pid;
  int to_child;    // the parent writes here; the child reads it as standard input
  int from_child;  // the parent reads here; the child writes it as standard output
};

// Starts `argv[0]` (a path) with the arguments `argv` (null-terminated). On success `*child`
// holds the process and the parent's pipe ends. QX_EINVAL for null arguments; the platform's
// failure (QX_ENOENT for a program that does not exist, traced with the call's name) with
// nothing left open.
QX_RESULT QX_ChildStart(const char* const argv[], QX_CHILD* child);

// Writes all `size` bytes to the child. QX_EPIPE when the child has closed its input (or
// ended); another platform failure traced.
QX_RESULT QX_ChildWrite(QX_CHILD* child, const void* bytes, std::size_t size);

// Reads up to `size` bytes from the child into `buf`, waiting for at least one, and stores
// their number in `*count`. QX_FINISHED at the end of the child's output.
QX_RESULT QX_ChildRead(QX_CHILD* child, void* buf, std::size_t size, std::size_t* count);

// Closes the parent's pipe ends (both; each once). The first failure, every step done.
QX_RESULT QX_ChildClose(QX_CHILD* child);

// Waits up to `timeout_ms` (negative: without limit) for the child to end and reaps it;
// `*status` (may be null) receives its exit status, or 128 + the signal that ended it.
// QX_ETIMEDOUT when it is still running (it stays the caller's); QX_EINVAL without a child.
QX_RESULT QX_ChildWait(QX_CHILD* child, int timeout_ms, int* status);

// Ends the child with SIGKILL and reaps it. QX_OK also when it had already ended.
QX_RESULT QX_ChildKill(QX_CHILD* child);
