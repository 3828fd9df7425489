// TIniSeg: one protected segment file (a scrambled INI file such as comuniccnf.bin) kept open
// through the package's segment engine (MotorSegmento) from construction to destruction.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ferlun/helpers/caminho.h"
#include "ferlun/ini/motor_segmento.h"

namespace ferlun {

class CatalogoMsg;
class ServicoDialogo;

// Longest file name and file key kept, in bytes.
inline constexpr std::size_t kMaxNomeSegmento = 2025;
inline constexpr std::size_t kMaxChaveSegmento = 10;
// Sizes of the engine buffers: a read value, a default, a returned value, the section list.
inline constexpr std::size_t kBufferValorSegmento = 2025;
inline constexpr std::size_t kMaxPadraoSegmento = 128;
inline constexpr std::size_t kMaxTextoSegmento = 255;
inline constexpr std::size_t kBufferSecoesSegmento = 16385;

// Handle of a TIniSeg whose engine could not be bound.
inline constexpr std::int16_t kSegmentoSemMotor = -1000;

// How a failed open is told: the texts come from `catalogo` (the original texts when null) and
// the box goes to `dialogo` (no box when null).
struct AvisoSegmento {
  const CatalogoMsg* catalogo = nullptr;
  ServicoDialogo* dialogo = nullptr;
};

class TIniSeg {
 public:
  // Binds the engine (Load_MKMem_DLL) and opens `arquivo` (its first 2025 bytes) with `chave`
  // (its first 10 characters). A negative handle beeps (when a QApplication exists) and shows
  // message 309 for kSegmentoSemMotor, else message 310 with the file and the handle, as an
  // error box through `aviso`. `espera` is how the engine waits between attempts to open.
  TIniSeg(std::string_view arquivo, std::string_view chave, AvisoSegmento aviso = {},
          MotorSegmento::Espera espera = {});
  // Closes the file and frees the engine.
  ~TIniSeg();

  TIniSeg(const TIniSeg&) = delete;
  TIniSeg& operator=(const TIniSeg&) = delete;

  // The engine's handle of the file: 0..255, or negative (see MotorSegmento::AbrirArquivo and
  // kSegmentoSemMotor).
  std::int16_t Handle() const { return handle_.load(); }

  // The value of `chave` in `secao`, or `padrao` (its first 128 bytes) when missing; at most
  // 255 bytes (cut on a character boundary). With a negative handle: `padrao`, cut the same way.
  std::string LerString(std::string_view secao, std::string_view chave, std::string_view padrao);

  // Writes `valor` for `chave` of `secao` into the file, under this instance's lock; when the
  // write succeeds the file is closed and opened again. Returns whether the write succeeded.
  bool EscreverString(std::string_view secao, std::string_view chave, std::string_view valor);

  // Appends the file's section names to `lista` (nothing for a negative handle).
  void LerSections(std::vector<std::string>& lista);

  // The package's temporary folder, <raiz>/tmp.
  static std::string ExtractTempDir(const std::string& raiz = RaizKovraPadrao());

  // Binds the engine linked into the package; true. (Kept as the step that could fail where
  // the engine had to be installed from a file; here nothing is written or loaded.)
  bool Load_MKMem_DLL();
  // Frees the engine; the file's handle is no longer valid afterwards.
  void UnLoad_MKMem_DLL();

 private:
  // Beeps and shows message 309 or 310 for the current handle.
  void AvisaFalha();

  std::string arquivo_;
  std::string chave_;
  AvisoSegmento aviso_;
  MotorSegmento::Espera espera_;
  std::unique_ptr<MotorSegmento> motor_;
  std::atomic<std::int16_t> handle_ = kSegmentoSemMotor;  // replaced by EscreverString
  std::mutex escrita_;
};

}  // namespace ferlun
