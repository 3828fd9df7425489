// The process's current directory, read and changed under one process-wide lock.
#pragma once

#include <cstddef>

#include "qxpr/result.h"

// Makes `path` the current directory. QX_EINVAL for a null or empty path; otherwise the
// converted failure of chdir (QX_ENOENT, QX_ENOTDIR, QX_EACCES, ...), traced as "qxpr/file".
QX_RESULT QX_DirSetCurrent(const char* path);

// Copies the current directory into `buf` of `size` bytes. QX_ENAMETOOLONG when it does not
// fit; QX_EINVAL for a null buffer or size 0.
QX_RESULT QX_DirGetCurrent(char* buf, std::size_t size);
