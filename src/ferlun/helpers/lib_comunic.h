// The communication configuration of the installation: the records of comunic.cnf, the
// communication-configuration library (libComunicCnfv2.so in <root>/aplic.win) that adds and
// deletes them, and the per-network sections of the communication INI file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ferlun {

// TARQ_COMUNICACAO: comunic.cnf is an array of 130-byte records; at most 999 are loaded.
inline constexpr std::size_t kTamRegComunic = 130;
inline constexpr std::size_t kMaxRegComunic = 999;
inline constexpr std::size_t kOfsRegComunicTipo = 2;  // u16, the record kind
inline constexpr std::size_t kOfsRegComunicRede = 4;  // u16, the network code
inline constexpr std::uint16_t kTipoRedeConfigurada = 2;

// The records loaded from comunic.cnf: `registros` holds `quantidade` whole records.
struct TArqComunicacao {
  std::vector<std::uint8_t> registros;
  std::int32_t quantidade = 0;
};

// Fills `arq` from `conteudo`, the bytes of a comunic.cnf: its whole records, at most 999 (a
// trailing part of a record is not one); `quantidade` is the number of records taken. Returns
// that number.
std::int32_t CarregaComunicCnfBytes(std::span<const std::uint8_t> conteudo, TArqComunicacao& arq);

// Loads the file `caminho` ('\' taken as '/', the name found in any case) into `arq` as
// CarregaComunicCnfBytes does, reading no more than 999 records. A missing or unreadable file
// leaves `arq` empty with `quantidade` 0. Returns `quantidade`.
std::int32_t CarregaComunicCnf(std::string_view caminho, TArqComunicacao& arq);

// True when some record of `arq` has kind 2 and the network code `rede`.
bool ComunicacaoEstaConfigurada(const TArqComunicacao& arq, std::int32_t rede);

// As above with the code as decimal text (blanks around it allowed); false when the text is
// not a number.
bool ComunicacaoEstaConfigurada(const TArqComunicacao& arq, std::string_view rede);

// The library's file in <root>/aplic.win, and the network list it needs beside it.
inline constexpr std::string_view kArquivoComunicDll = "libComunicCnfv2.so";
inline constexpr std::string_view kArquivoComunicBin = "comuniccnf.bin";

// Versions of the library from which an entry point is called.
inline constexpr std::int32_t kVersaoDefaultInclusao = 207;  // VerificaCriaArquivoDefault (add)
inline constexpr std::int32_t kVersaoDefaultExclusao = 208;  // VerificaCriaArquivoDefault (delete)
inline constexpr std::int32_t kVersaoIncluirRegistro = 102;  // IncluirRegistroIf
inline constexpr std::int32_t kVersaoExcluirRede = 210;      // ExcluirRedeComunic

// Operations of ExecComunicDll.
inline constexpr std::int32_t kOperacaoIncluir = 0;
inline constexpr std::int32_t kOperacaoExcluir = 1;

// Drives the communication-configuration library of the installation whose host executable is
// `executavel` (root by LerRaizPathKovra): only when <root>/aplic.win holds libComunicCnfv2.so
// and comuniccnf.bin (names found in any case), the library is loaded by its absolute path and
// given <root>/config/comunic.cnf. Needs Versao and the operation's entry point
// (IncluirRegistroIf for kOperacaoIncluir, ExcluirConfigComunic for kOperacaoExcluir); from
// version 207 VerificaCriaArquivoDefault (0, file, w2) must exist and is called first. Then
// IncluirRegistroIf (0, file, w2), from version 102, or ExcluirConfigComunic (0, file, w1, w2).
// The library is unloaded before returning. Returns the operation's answer; nothing when the
// operation was not called (files or entry points missing, library not loadable, version too
// low, unknown operation).
std::optional<std::int32_t> ExecComunicDll(std::string_view executavel, std::int32_t w1,
                                           std::int32_t w2, std::int32_t operacao);

// As ExecComunicDll for deleting the network `rede`: needs Versao and ExcluirRedeComunic; from
// version 208 VerificaCriaArquivoDefault (0, file, w2) must exist and is called first; from
// version 210 ExcluirRedeComunic (0, file, rede, w2) is called. Returns its answer; nothing when
// it was not called.
std::optional<std::int32_t> ExecExcluiRedeComunicDll(std::string_view executavel,
                                                     std::int32_t rede, std::int32_t w2);

// Creates section [<rede>] of the INI file `ini` ('\' taken as '/') when it does not exist, by
// copying every key of section `secao_reserva` when that exists, else of `secao_modelo`; when
// the keys came from `secao_modelo`, each is also written into `secao_reserva`. Returns true
// when the section existed or every write succeeded; false at the first failed write (what was
// written stays).
bool ExecGravaInfoConfCom(std::string_view ini, std::string_view secao_modelo,
                          std::string_view secao_reserva, std::int32_t rede);

}  // namespace ferlun
