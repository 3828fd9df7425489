// Temporary files: a new file with a made-up name, created so that no other file is reused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qxpr/file.h"
#include "qxpr/result.h"

// How QX_FileTemp reads its `where`.
enum : std::uint32_t {
  QX_TEMP_IN_DIRECTORY = 0,  // `where` is the directory ("" for the current one)
  QX_TEMP_NEIGHBOUR = 1,     // `where` is a path; the file goes into its directory
};

// Creates and opens for reading and writing a file that did not exist, named `prefix`, then
// `count` random characters ('_', digits, letters; 5 when `count` is 0), then `suffix`.
// While the drawn name exists another is drawn, up to 238 328 times. The handle goes into
// `file` (which must not be open) with `options` as for QX_FileOpen; the path of the new file
// (directory and name joined with '/') is written NUL-terminated into `name` (`name_size`
// bytes; a null `name` with size 0 skips it). The caller closes the handle and deletes the
// file when done with it.
// QX_EINVAL for null `file`, `where`, `prefix` or `suffix`, a negative count or an unknown
// `how`; QX_ENAMETOOLONG when the path does not fit `name` (nothing is created then);
// QX_EEXIST when every name drawn existed; otherwise QX_OK or the failure of QX_FileOpen.
QX_RESULT QX_FileTemp(QX_FILE* file, const char* where, std::uint32_t how, const char* prefix,
                      int count, const char* suffix, const QX_FILE_OPTIONS* options, char* name,
                      std::size_t name_size);
