// Finding a name given in a fixed spelling on a file system that keeps case.
//
// The configuration names the system uses (a company folder, a module's INI file, a segment
// file) are written by people and programs in more than one case: `Dorn.ini` and `dorn.ini`,
// `LOJA0003` and `loja0003`. The platform the system came from ignored case; Linux does not.
// So every component that turns such a name into a file goes through this one rule:
//
//   - the exact spelling is taken when it exists;
//   - else the single entry of its folder whose name equals it ignoring ASCII case;
//   - two or more such entries and none exact: an error naming two of them (QX_ENOTUNIQ);
//   - none at all: the name is missing, and a file made for it takes the spelling given.
//
// The rule is applied to every component of the relative part, one folder at a time, so a
// company folder and the file inside it are each found on their own. The base (an
// installation root, say) is taken as it is written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qxpr/result.h"

// Finds `rel` (components separated by '/' or '\'; empty and "." components skipped) under
// `base` ("" for the current folder) by the rule above and writes the path with '/'
// separators and a NUL into `out` (`size` bytes):
//   QX_OK          every component found; `out` holds the path on disk.
//   QX_ENOENT      a component is missing: `out` holds the path found up to it followed by
//                  the rest as given, the path to create.
//   QX_ENOTUNIQ    a component matches two or more entries ignoring case and none exactly:
//                  traced (category "qxpr/file") with the folder and two of the names;
//                  `out` holds "".
//   QX_EINVAL      null arguments, or a ".." component (a given name never climbs).
//   QX_ENAMETOOLONG  the result does not fit (`out` then holds "").
//   otherwise      the converted failure of listing a folder (traced); `out` holds "".
// The caller keeps its texts; nothing is allocated for it.
QX_RESULT QX_PathFind(const char* base, const char* rel, char* out, std::size_t size);

namespace qxpr {

// As QX_PathFind into a string: the path found (QX_OK), the path to create (QX_ENOENT), or ""
// with the failure. `*rc` receives the result when not null.
std::string FindPath(std::string_view base, std::string_view rel, QX_RESULT* rc = nullptr);

// Company codes are kept in one form wherever they become a path or a key: upper case.
// Returns `code` with the ASCII letters a..z turned into A..Z; nothing else changes.
std::string CanonicalCompanyCode(std::string_view code);

// True when `code` is a company code that may become a path: exactly 8 ASCII letters or
// digits (no separator, dot, blank or other character).
bool IsCompanyCode(std::string_view code);

}  // namespace qxpr
