// Scrambled INI files ("segment files"): INI texts whose bytes are stored scrambled with an
// 8-character file key, such as "comuniccnf.bin" with the modules' short names.
//
// Scrambling is not encryption: it only keeps the text from being read or edited by hand. The
// chain, over the whole file of n bytes with key k:
//
//   unscramble   prev = 13; for i = 0..n-1: plain = ((s - 53) ^ k[i % 8] ^ prev ^ 0x53) mod 256,
//                prev = s (the stored byte)
//   scramble     prev = 13; for i = 0..n-1: s = ((p ^ k[i % 8] ^ prev ^ 0x53) + 53) mod 256,
//                prev = s
//
// A scrambled file is read through the INI front end of "qxpr/inifile.h": opening it installs,
// for its path, a codec whose decoder unscrambles the whole file before it is parsed and whose
// encoder scrambles it again when it is written. The hub only reads these files; the tools and
// the configuration package that make them write through the same front end after opening.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qxpr/result.h"

// The key of the installation's scrambled files.
inline constexpr char BK_INICIFRADA_CHAVE[] = "47205913";

// Length of every file key.
inline constexpr std::size_t BK_INICIFRADA_TAM_CHAVE = 8;

// Left-over work files of the configuration package's segment-file engine: this prefix and
// six more characters. They are removed from the current directory once older than a day.
inline constexpr char BK_INICIFRADA_SOBRA_PADRAO[] = "bk_iniseg_1_??????";
inline constexpr std::int64_t BK_INICIFRADA_SOBRA_IDADE = 86400;  // seconds

// Unscrambles, resp. scrambles, the `size` bytes at `bytes` in place, as the whole content of a
// file (position 0 is the file's first byte), with the first 8 characters of `key`.
// QX_OK; QX_EINVAL for a null key or one shorter than 8 characters, or null `bytes` with a
// non-zero size (nothing is changed then).
QX_RESULT BK_IniCifradaDecodifica(std::uint8_t* bytes, std::size_t size, const char* key);
QX_RESULT BK_IniCifradaCodifica(std::uint8_t* bytes, std::size_t size, const char* key);

// Opens the scrambled INI file `path` with `key` for reading: first removes the left-over files
// of the current directory (BK_IniCifradaLimpaSobras), then installs for `path` (exactly that
// path) the unscrambling codec with the key's 8 characters in its private bytes. From then on
// QX_InifileGetString / QX_InifileGetInt on the same `path` read the plain text, and
// QX_InifileWriteString on it stores the file scrambled (a line-preserving rewrite).
// There is nothing to close: the codec stays installed for the path, since the file is always
// scrambled, and opening it again with the same key changes nothing (the parsed file stays
// cached). A missing file opens and reads as empty, like any INI file.
// QX_OK; QX_EINVAL for a null or empty path, or a key as for BK_IniCifradaDecodifica; the INI
// layer's failure otherwise. Left-over files that cannot be removed do not fail the open.
QX_RESULT BK_IniCifradaAbre(const char* path, const char* key);

// Removes from directory `dir` the regular files whose names match BK_INICIFRADA_SOBRA_PADRAO
// (letters without regard to case) and whose last write lies more than
// BK_INICIFRADA_SOBRA_IDADE seconds before `now` (seconds since 1970-01-01 UTC). `*removed`
// (when not null) receives the number of files removed. A file that cannot be removed is left
// for the next time. QX_OK; QX_EINVAL for a null or empty `dir`; the failure of listing the
// directory otherwise (QX_ENOENT, QX_ENOTDIR, ...).
QX_RESULT BK_IniCifradaLimpaSobras(const char* dir, std::int64_t now, int* removed);
