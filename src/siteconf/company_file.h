// The per-company file: "<config dir>/<code>.cnf", a fixed 689-byte binary record per company
// (merchant) of a multi-company installation. The configuration package creates and edits it;
// the hub reads it to learn the company's establishment document and the establishment codes
// it holds for acquirer networks.
//
// When data protection is on (protection/protected_values.h), the document and telephone may
// also be kept protected in the companion file "<config dir>/empresas/<code>/estab.ini",
// section [Dados], keys doc_estab and telefone_estab; a value there that unprotects wins over
// the binary file's copy.
//
// Layout (integers little-endian; "value" fields are configuration the hub carries unchanged):
//
//   offset width  content                                         value in a new file
//   0      u16    format version (the hub needs >= 272)           272
//   2      u16    configuration value                             0
//   4      8      eight-character text                            "47205913"
//   12     4      reserved                                        0
//   16     u16    configuration value                             30
//   18     8      terminal type, 8 upper-case hex digits          "88864FD0"
//   26     u16    configuration value                             50
//   28     8      the text at offset 4, scrambled                 (see company_file.cpp)
//   36     1      configuration byte                              1
//   37,38  1      configuration bytes                             0
//   39     1      configuration flags                             0x11
//   40..87 3x16   configuration texts                             0
//   88     2      two-character text                              "30"
//   90     2      reserved                                        0
//   92..97 3xu16  configuration values                            0
//   98     u16    configuration value                             49
//   100    160    ten establishment-code slots of 15 characters   "000000000000000" and NUL
//                 and a NUL; slot 5 (offset 180) is network 5's
//   260    u16    configuration value                             0
//   262    250    configuration area                              0
//   512    u16    configuration value                             3
//   514    u16    configuration value                             30
//   516,517 1     configuration bytes                             1
//   518    1      configuration byte                              0
//   519    48     configuration area                              0
//   567    12     establishment telephone, NUL-terminated         0
//   579    31     configuration area                              0
//   610    15     establishment document, NUL-terminated          0
//   625    21     configuration area                              0
//   646    1      kind of the document (0 or 1)                   0
//   647    42     configuration area                              0
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "qxpr/result.h"

// Sizes of the file: 689 bytes; a file of 688 bytes is also read (its last byte is not there).
inline constexpr std::size_t BK_EMPRESACNF_TAMANHO = 689;
inline constexpr std::size_t BK_EMPRESACNF_TAMANHO_CURTO = 688;

// The format version of files made now, and the least the hub reads.
inline constexpr std::uint16_t BK_EMPRESACNF_VERSAO = 272;

// Characters of a company code, and the establishment-code slots.
inline constexpr std::size_t BK_EMPRESA_TAM_CODIGO = 8;
inline constexpr int BK_EMPRESACNF_SLOTS = 10;
inline constexpr std::size_t BK_EMPRESACNF_TAM_ESTAB = 15;         // characters of one code
inline constexpr std::size_t BK_EMPRESACNF_TAM_BLOCO_ESTAB = 160;  // the ten slots
inline constexpr int BK_EMPRESACNF_SLOT_REDE = 5;                  // network 5's slot

// Longest document and telephone texts the file holds (their fields keep a NUL after them).
inline constexpr std::size_t BK_EMPRESACNF_TAM_DOCUMENTO = 14;
inline constexpr std::size_t BK_EMPRESACNF_TAM_TELEFONE = 11;

// Results of BK_EmpresaCnfLer and validaNomeEmpresa.
enum : int {
  BK_EMPRESACNF_OK = 0,
  BK_EMPRESACNF_ERRO_ARQUIVO = 1,   // the file cannot be opened or read, or is not valid
  BK_EMPRESACNF_ERRO_CODIGO = 4,    // the company code is refused
  BK_EMPRESACNF_ERRO_REGISTRO = 6,  // no record given
};

namespace siteconf::cnf {

// Named offsets of the file (see the table above).
inline constexpr std::size_t kVersao = 0;
inline constexpr std::size_t kTextoPadrao = 4;
inline constexpr std::size_t kTipoTerminal = 18;
inline constexpr std::size_t kTextoEmbaralhado = 28;
inline constexpr std::size_t kTamTexto8 = 8;
inline constexpr std::size_t kCodigosEstab = 100;
inline constexpr std::size_t kTamSlot = 16;
inline constexpr std::size_t kTelefone = 567;
inline constexpr std::size_t kTamTelefone = 12;
inline constexpr std::size_t kDocumento = 610;
inline constexpr std::size_t kTamDocumento = 15;
inline constexpr std::size_t kTipoDocumento = 646;

static_assert(kCodigosEstab + BK_EMPRESACNF_SLOTS * kTamSlot == 260);
static_assert(kTamSlot * BK_EMPRESACNF_SLOTS == BK_EMPRESACNF_TAM_BLOCO_ESTAB);
static_assert(kTamSlot == BK_EMPRESACNF_TAM_ESTAB + 1);
static_assert(kTelefone + kTamTelefone == 579);
static_assert(kDocumento + kTamDocumento == 625);
static_assert(kTamDocumento == BK_EMPRESACNF_TAM_DOCUMENTO + 1);
static_assert(kTamTelefone == BK_EMPRESACNF_TAM_TELEFONE + 1);
static_assert(kTipoDocumento + 1 + 42 == BK_EMPRESACNF_TAMANHO);

}  // namespace siteconf::cnf

// The company information record the hub keeps per company: the company code (8 characters
// and a NUL) and the image of its file.
struct BK_InfoEmpresa {
  std::array<char, BK_EMPRESA_TAM_CODIGO + 1> codigo;
  std::array<std::uint8_t, BK_EMPRESACNF_TAMANHO> arquivo;
};
static_assert(sizeof(BK_InfoEmpresa) == 698);

// Checks a company code. It must be non-null with at least 8 characters, and anything after
// the 8th must be ".cnf" (letters without regard to case); each of the first 8 characters must
// be printable and not blank, and none of " * / : > ? \ | (the less-than sign is allowed).
// Returns 0, or 4 (BK_EMPRESACNF_ERRO_CODIGO) with a trace (category "biblkovra") of
// "Codigo da empresa com tamanho diferente de 8 bytes.", "Codigo da empresa com caracteres não
// printaveis." or "Codigo da empresa com caracteres especiais.".
int validaNomeEmpresa(const char* code);

// Reads the file of company `code` (its first 8 characters in upper case + ".cnf", found by
// the one rule of names of qxpr/path_find.h, as is empresas/<code>/estab.ini; two spellings
// and none exact fail as a file that cannot be opened) from `config_dir` into `info`: the code goes into info->codigo, the file's first 689 bytes into info->arquivo (a
// 688-byte file leaves the record's last byte as it was). When data protection is on, the
// document and telephone of estab.ini that unprotect replace the file's copies (at most 14,
// resp. 11, characters); a value that does not unprotect is traced ("%s - '%s'": the
// protector's message and the result's name) and the file's copy stays.
// Returns 0; 6 for a null `info`; 4 when validaNomeEmpresa refuses the code; 1 when the file
// cannot be opened ("Erro ao abrir arquivo: RC = %d"), cannot be read ("Erro ao ler arquivo:
// RC = %d"), does not hold 689 or 688 bytes ("Arquivo com tamanho incorreto.") or has a version
// below 272 ("Versao de configuracao diferente."), each traced with category "biblkovra". On a
// failure `info` keeps what was read. The caller owns `info`.
int BK_EmpresaCnfLer(const char* config_dir, const char* code, BK_InfoEmpresa* info);

// Copies the 160 bytes of the ten establishment-code slots out of `info` into `out`.
// QX_OK; QX_EINVAL for a null `info`.
QX_RESULT BK_InfoEmpresaBlocoEstab(const BK_InfoEmpresa* info,
                                   std::span<std::uint8_t, BK_EMPRESACNF_TAM_BLOCO_ESTAB> out);

// The kind of the establishment document (the byte at offset 646); -1 for a null `info`.
int BK_InfoEmpresaTipoDocumento(const BK_InfoEmpresa* info);

// Writes into `out` (`size` bytes) the establishment document of `info` when `kind` is at most
// 6 and equals the record's document kind, otherwise "". The text is the field's bytes up to
// its first NUL (at most 15; 16 bytes of output always hold it), cut to size - 1.
// QX_OK; QX_ERANGE when cut; QX_EINVAL for a null `info` or `out`, or a size of 0.
QX_RESULT BK_InfoEmpresaDocumento(const BK_InfoEmpresa* info, int kind, char* out,
                                  std::size_t size);

// Writes the establishment telephone into `out` as BK_InfoEmpresaDocumento does (at most 12
// characters). Same results.
QX_RESULT BK_InfoEmpresaTelefone(const BK_InfoEmpresa* info, char* out, std::size_t size);

// Writes the establishment code of `slot` (0..9) into `out`: the slot's 15 bytes up to the
// first NUL, cut to size - 1 (16 bytes of output always hold it). QX_OK; QX_ERANGE when cut;
// QX_EINVAL for a null argument, a size of 0 or a slot outside 0..9.
QX_RESULT BK_InfoEmpresaCodigoEstab(const BK_InfoEmpresa* info, int slot, char* out,
                                    std::size_t size);

// What a new company file holds beyond the defaults. Every field is optional.
struct BK_EmpresaCnfNova {
  // Establishment code per slot, at most 15 characters, stored as given with NULs after it;
  // null keeps the slot's default (fifteen "0").
  std::array<const char*, BK_EMPRESACNF_SLOTS> estabelecimentos{};
  const char* documento = nullptr;  // at most 14 characters; null leaves the field empty
  int tipo_documento = 0;           // 0 or 1
  const char* telefone = nullptr;   // at most 11 characters; null leaves the field empty
};

// Fills `image` with the file of a new company: the defaults of the table above, then what
// `dados` (may be null) adds. QX_OK; QX_EINVAL for an establishment code, document or telephone
// too long, or a kind other than 0 or 1 (the image is then incomplete and must not be used).
QX_RESULT BK_EmpresaCnfMontaImagem(const BK_EmpresaCnfNova* dados,
                                   std::span<std::uint8_t, BK_EMPRESACNF_TAMANHO> image);

// Creates the file of company `code` in `config_dir` with the image of BK_EmpresaCnfMontaImagem:
// the company's existing file in any case of its name, else "<CODE>.cnf" (upper case).
// The image is written to a temporary file beside it and renamed into place, so a reader never
// sees half a file. Without `replace` an existing file is kept and QX_EEXIST returned.
// QX_OK; QX_EINVAL for null `config_dir`, a code validaNomeEmpresa refuses or bad `dados`;
// QX_ENAMETOOLONG for a path that does not fit; QX_ENOTUNIQ for two spellings of the file and
// none exact; the failure of writing or renaming otherwise
// (QX_ENOENT when the folder is missing, ...).
QX_RESULT BK_EmpresaCnfCria(const char* config_dir, const char* code,
                            const BK_EmpresaCnfNova* dados, bool replace);
