// Environment look-up of the runtime.
#pragma once

#include <cstddef>

#include "qxpr/result.h"

// Copies the value of environment variable `name` into `buf` of `size` bytes (NUL included).
// Returns QX_OK; QX_ENOENT when the variable is not set (buf gets ""); QX_ERANGE when the value
// did not fit (buf holds its first size-1 bytes); QX_EINVAL for a null or empty name or buffer.
// The look-up is serialised with a process-wide lock, so it is safe beside QX_EnvSet.
QX_RESULT QX_EnvGet(const char* name, char* buf, std::size_t size);

// Sets (value non-null) or removes (value null) environment variable `name`.
QX_RESULT QX_EnvSet(const char* name, const char* value);
