// The segment-file engine: the package's own reader and writer of scrambled INI files
// (basico/scrambled_ini.h). It keeps up to 256 files open at once, each read through the
// platform's INI front end with the file's scrambling installed, and writes a file through the
// same front end, so that a write stores the text scrambled again (a line-preserving rewrite).
//
// The engine is linked into the package: nothing is written to disk and loaded to run it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace ferlun {

class MotorSegmento {
 public:
  // How the engine waits between attempts to open a file (a test passes one that only counts).
  using Espera = std::function<void(std::chrono::milliseconds)>;

  static constexpr int kSlots = 256;
  static constexpr int kTentativas = 3;
  static constexpr std::chrono::milliseconds kIntervalo{100};

  // Results of AbrirArquivo besides a slot number.
  static constexpr std::int16_t kSemSlot = -1;
  static constexpr std::int16_t kNaoLegivel = -2;

  // `espera` empty: the thread sleeps.
  explicit MotorSegmento(Espera espera = {});

  MotorSegmento(const MotorSegmento&) = delete;
  MotorSegmento& operator=(const MotorSegmento&) = delete;

  // Opens the file `arquivo` with its key `chave` (its first 8 characters are used): up to
  // kTentativas attempts to open it for reading, kIntervalo apart. Returns the slot (0..255);
  // kSemSlot when all slots are taken; kNaoLegivel when the file cannot be read (missing,
  // no permission, a null name) or the key is null or shorter than 8 characters.
  std::int16_t AbrirArquivo(const char* arquivo, const char* chave);

  // Frees slot `handle`. 0; -1 for a handle that is not open.
  int FecharArquivo(std::int16_t handle);

  // Copies the value of `chave` in `secao` of the open file into `valor` (`tamanho` bytes with
  // the NUL, cut to fit), or `padrao` (null counts as "") when it is missing, and returns the
  // characters placed. For a handle that is not open `valor` receives `padrao` and the result
  // is -1.
  int LerArquivoVar(std::int16_t handle, const char* secao, const char* chave, char* valor,
                    std::size_t tamanho, const char* padrao);

  // Writes the section names of the open file into `buffer` (`tamanho` bytes) one after the
  // other, each NUL-terminated, as many whole names as fit. Returns the number of names; -1
  // for a handle that is not open (the buffer then holds "").
  int LerArquivoSecs(std::int16_t handle, char* buffer, std::size_t tamanho);

  // Sets `chave` of `secao` of the file `arquivo` (opened or not) to `valor`, scrambled with
  // `chave_arquivo`. Returns 1 when the file was written, 0 otherwise (a refused name or
  // value, a short key, an unwritable folder).
  int EscreverArquivoVar(const char* arquivo, const char* chave_arquivo, const char* secao,
                         const char* chave, const char* valor);

 private:
  Espera espera_;
  std::mutex mu_;
  std::array<std::optional<std::string>, kSlots> abertos_;
};

}  // namespace ferlun
