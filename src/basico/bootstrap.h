// The module bootstrap: what every Kovra module runs first, on its main thread.
//
// QX_BasicoInicializaInterno answers "-v"/"--version" (the identity banner and the maker's
// texts on standard output, exit status 0, before anything else runs), or prepares the
// process: the installation root as working directory, the crash report ("erro/<short
// name>.dmp" and the build tag), the module's audit, the console trace switch, the trace sink
// with its category filter, data protection and its warm-up thread, and the site data keys.
// It returns only when the module may go on; every failure ends the process with its text
// (audit entry and status message) and exit status 1.
#pragma once

#include <cstddef>
#include <span>

#include "basico/module_meta.h"
#include "qxpr/result.h"

// Prepares the module described by `meta` (`size` must be sizeof(QX_BASICO_META)); see above.
void QX_BasicoInicializaInterno(const QX_BASICO_META* meta, std::size_t size);

// The module kind kept by the bootstrap (0 before it ran).
int QX_BasicoTipoModulo();

// The identity banner kept by the bootstrap ("" before it ran).
const char* QX_BasicoBanner();

namespace basico {

// Writes the identity banner of `meta` into `out` (at most 250 characters and a NUL):
// "Description: %s (%s; %s%c%c; %s; ID:%03d)\nVersion: %s - %.2s/%.2s/%.4s". Missing texts
// count as "". QX_OK, QX_ERANGE when cut, QX_EINVAL for an empty `out`.
QX_RESULT BuildBanner(const QX_BASICO_META& meta, std::span<char> out);

// The major version of `version`: the text before the first ".", at most 4 characters,
// leading blanks skipped, read as decimal (0 when there are no digits).
int MajorVersion(const char* version);

}  // namespace basico
