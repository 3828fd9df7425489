// The merge of an INI file with the cache's changes.
//
// The file is read line by line and a new tree is built from it. Without output that is all
// (a load). With output (a rewrite), the changes the cache tree holds are applied on the way:
// removed keys and sections are dropped, changed keys are written in place with the layout of
// the line they replace, new keys are appended at the end of their section and new sections
// at the end of the file; every other line is written back byte for byte, with the file's own
// line terminator. Repeated sections and keys (the first occurrence wins) are dropped.
#pragma once

#include <string>

#include "qxpr/inifile_line.h"
#include "qxpr/inifile_tree.h"
#include "qxpr/result.h"

namespace qxpr {

// Reads every line of `reader` into `out` (which must be empty). With `text` non-null, also
// applies the changes of `cache` (may be null) and appends the rewritten file to `text`.
// The new tree holds no changes. Returns QX_OK or the reader's failure (QX_EILSEQ for an
// over-long line, the source's own failure); `out` and `text` are unusable then.
QX_RESULT IniMerge(const IniTree* cache, IniLineReader& reader, IniTree* out, std::string* text);

// True when a value written to a file must be quoted to read back as it stands: it begins or
// ends with a blank, or begins and ends with the same quote character.
bool IniValueNeedsQuotes(std::string_view value);

}  // namespace qxpr
