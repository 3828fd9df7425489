// Configuration data lists: the host's bulk data as lines separated by NUL bytes (a last, empty
// line closing the list), each line fields separated by ';'. Line and field numbers are 1-based.
// Every reader takes the buffer with its size and never reads past it: a list without its
// closing empty line ends at the buffer's end.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferlun {

// Bytes of a line taken (longer lines are cut on a character boundary before trimming).
inline constexpr std::size_t kTamLinhaDadosConfig = 2048;
// Bytes of a field taken (longer fields are cut on a character boundary before trimming).
inline constexpr std::size_t kTamCampoDadosConfig = 1024;

// Reads lines and fields of one list, remembering where the last line read starts and its
// fields: reading lines in order (the import reads every field of line 1, then line 2, ...)
// costs one pass over the buffer, where looking each field up from the start would rescan all
// earlier lines. Results are those of the functions below. The buffer is borrowed: it must
// outlive the reader and stay unchanged.
class CursorDadosConfig {
 public:
  // Reads `buffer` as a list of `linhas` lines (lines past `linhas` are never read).
  CursorDadosConfig(std::span<const char> buffer, int linhas);

  // Returns line `n` trimmed (first cut to kTamLinhaDadosConfig bytes), a view into the
  // buffer; empty when `n` is outside 1..linhas or the buffer ends before it.
  std::string_view Linha(int n);

  // Returns field `k` of line `n` trimmed (first cut to kTamCampoDadosConfig bytes), a view
  // into the buffer; empty when the line or field is absent.
  std::string_view Campo(int n, int k) {
    // Fast path: another field of the line the cursor is on.
    if (n == atual_ && n >= 1 && k >= 1 && static_cast<std::size_t>(k) <= campos_.size()) {
      return campos_[static_cast<std::size_t>(k) - 1];
    }
    return CampoLento(n, k);
  }

 private:
  // Moves the cursor to line `n` (1..linhas_) and splits it; false when the buffer ends first.
  bool VaiParaLinha(int n);
  // Checks `n` against 1..linhas and moves to it; false (and the cursor reset) when absent.
  bool Posiciona(int n);
  // Campo for a line the cursor is not on, or a field that is absent.
  std::string_view CampoLento(int n, int k);

  std::string_view buffer_;
  int linhas_;
  int atual_ = 0;               // line the cursor is on, 0 before the first
  std::size_t inicio_ = 0;      // offset of line atual_ (of line 1 when atual_ is 0)
  std::size_t proxima_ = 0;     // offset just past line atual_'s NUL
  std::string_view linha_;      // line atual_, cut and trimmed
  std::vector<std::string_view> campos_;  // its fields, cut and trimmed
};

// Returns line `n` of the list of `linhas` lines in `buffer`, trimmed (first cut to 2048 bytes
// on a character boundary); empty when absent.
std::string PegaLinhaDadosConfig(std::span<const char> buffer, int linhas, int n);

// Returns field `k` of line `n` of the list, trimmed (the field first cut to 1024 bytes on a
// character boundary); empty when absent.
std::string PegaCampoDadosConfig(std::span<const char> buffer, int linhas, int n, int k);

// Returns field `k` of `linha` (fields separated by ';'), trimmed; empty when absent.
std::string PegaColunaLinhaDadosConfig(std::string_view linha, int k);

}  // namespace ferlun
