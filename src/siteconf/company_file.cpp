// The per-company file: code check, reading with the protected companion values, accessors,
// and the image of a new file.
#include "siteconf/company_file.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "protection/protected_values.h"
#include "qxpr/byte_order.h"
#include "qxpr/file.h"
#include "qxpr/file_path.h"
#include "qxpr/format.h"
#include "qxpr/inifile.h"
#include "qxpr/memory.h"
#include "qxpr/path_find.h"
#include "qxpr/temp_file.h"
#include "qxpr/text.h"
#include "qxpr/trace.h"
#include "siteconf/cadeia_embaralhamento.h"

namespace {

constexpr const char* kModule = "biblkovra";
constexpr const char* kSource = "biblkovra\\src\\bk_empresacnf";

#define CNF_TRACE(level, ...) QX_TraceText((level), kModule, kSource, __LINE__, __VA_ARGS__)

// ---- company code ------------------------------------------------------------------------

constexpr std::string_view kExtension = ".cnf";
constexpr std::string_view kSpecial = "\"*/:>?\\|";

bool PrintableNonBlank(unsigned char c) { return c > 0x20 && c < 0x7F; }

// ---- the image of a new file ---------------------------------------------------------------

// The eight-character text every file carries at offset 4, and its scrambled copy at 28.
constexpr char kTextoInstalacao[] = "47205913";
// The terminal type the configuration package gives a new company: terminal kind 2, model 16,
// variant 39, with the PIN pad flag set.
constexpr char kTipoTerminalPadrao[] = "88864FD0";
constexpr char kSlotPadrao[] = "000000000000000";
static_assert(sizeof kSlotPadrao == siteconf::cnf::kTamSlot);

// The scrambled copy of a text of eight characters (the package's CodificaKovra chain).
constexpr std::array<std::uint8_t, 8> ScrambleText(const char (&text)[9]) {
  std::array<std::uint8_t, 8> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(text[i]);
  siteconf::EmbaralhaCadeia(std::span<std::uint8_t>(out), siteconf::kCadeiaKovra);
  return out;
}
constexpr std::array<std::uint8_t, 8> kTextoInstalacaoEmbaralhado = ScrambleText(kTextoInstalacao);

// Configuration values of a new file that the hub carries without reading them.
struct DefaultWord {
  std::size_t offset;
  std::uint16_t value;
};
constexpr DefaultWord kDefaultWords[] = {{16, 30}, {26, 50}, {98, 49}, {512, 3}, {514, 30}};
struct DefaultByte {
  std::size_t offset;
  std::uint8_t value;
};
constexpr DefaultByte kDefaultBytes[] = {{36, 1}, {39, 0x11}, {516, 1}, {517, 1}};
constexpr std::size_t kTextoDoisDigitos = 88;

void PutText(std::span<std::uint8_t> image, std::size_t offset, std::string_view text) {
  std::copy(text.begin(), text.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Puts `text` into the field of `width` bytes at `offset`: at most width - 1 characters, the
// rest zero. QX_EINVAL when it is longer.
QX_RESULT PutField(std::span<std::uint8_t> image, std::size_t offset, std::size_t width,
                   const char* text) {
  const std::string_view value = text != nullptr ? text : "";
  if (value.size() >= width) return QX_EINVAL;
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(offset), width, 0);
  PutText(image, offset, value);
  return QX_OK;
}

void PutDefaults(std::span<std::uint8_t, BK_EMPRESACNF_TAMANHO> image) {
  using namespace siteconf::cnf;
  std::fill(image.begin(), image.end(), 0);
  qxpr::StoreLE16(image, kVersao, BK_EMPRESACNF_VERSAO);
  PutText(image, kTextoPadrao, {kTextoInstalacao, kTamTexto8});
  PutText(image, kTipoTerminal, {kTipoTerminalPadrao, kTamTexto8});
  std::copy(kTextoInstalacaoEmbaralhado.begin(), kTextoInstalacaoEmbaralhado.end(),
            image.begin() + static_cast<std::ptrdiff_t>(kTextoEmbaralhado));
  PutText(image, kTextoDoisDigitos, "30");
  for (const DefaultWord& w : kDefaultWords) qxpr::StoreLE16(image, w.offset, w.value);
  for (const DefaultByte& b : kDefaultBytes) image[b.offset] = b.value;
  for (int slot = 0; slot < BK_EMPRESACNF_SLOTS; ++slot) {
    PutText(image, kCodigosEstab + static_cast<std::size_t>(slot) * kTamSlot, kSlotPadrao);
  }
}

// ---- reading -----------------------------------------------------------------------------

// Reads the file image; returns the result of BK_EmpresaCnfLer for the file part.
int ReadImage(const char* path, BK_InfoEmpresa* info) {
  qxpr::File file;
  QX_RESULT rc = file.Open(path, QX_FILE_READWRITE | QX_FILE_OPEN_EXISTING);
  if (rc != QX_OK) {
    CNF_TRACE(QX_TRACE_FAILURE, "Erro ao abrir arquivo: RC = %d", rc);
    return BK_EMPRESACNF_ERRO_ARQUIVO;
  }
  std::int64_t done = 0;
  rc = QX_FileRead(file.get(), info->arquivo.data(), BK_EMPRESACNF_TAMANHO, &done);
  if (rc != QX_OK) {
    CNF_TRACE(QX_TRACE_FAILURE, "Erro ao ler arquivo: RC = %d", rc);
    return BK_EMPRESACNF_ERRO_ARQUIVO;
  }
  if (done != BK_EMPRESACNF_TAMANHO && done != BK_EMPRESACNF_TAMANHO_CURTO) {
    CNF_TRACE(QX_TRACE_FAILURE, "Arquivo com tamanho incorreto.");
    return BK_EMPRESACNF_ERRO_ARQUIVO;
  }
  if (qxpr::LoadLE16(info->arquivo, siteconf::cnf::kVersao) < BK_EMPRESACNF_VERSAO) {
    CNF_TRACE(QX_TRACE_FAILURE, "Versao de configuracao diferente.");
    return BK_EMPRESACNF_ERRO_ARQUIVO;
  }
  return BK_EMPRESACNF_OK;
}

// A protected value of estab.ini and the field it replaces.
struct ProtectedField {
  const char* key;
  std::size_t offset;
  std::size_t width;      // bytes of the field
  std::size_t max_chars;  // characters taken from the unprotected value
};
constexpr ProtectedField kDocumentoProtegido{"doc_estab", siteconf::cnf::kDocumento,
                                    siteconf::cnf::kTamDocumento, BK_EMPRESACNF_TAM_DOCUMENTO};
constexpr ProtectedField kTelefoneProtegido{"telefone_estab", siteconf::cnf::kTelefone,
                                   siteconf::cnf::kTamTelefone, BK_EMPRESACNF_TAM_TELEFONE};

// Unprotected values are at most 20 characters; the protector refuses anything longer with
// this capacity, so an over-long stored value never becomes a cut document.
constexpr std::size_t kPlainCapacity = 21;
// Stored (protected) values are read whole up to this size and handed to the protector as
// they are; cutting them first could make a wrong value that still unprotects.
constexpr std::size_t kStoredCapacity = 256;

void RestoreProtected(const char* estab_ini, const ProtectedField& field, BK_InfoEmpresa* info) {
  char stored[kStoredCapacity];
  QX_InifileGetString("Dados", field.key, "", stored, sizeof stored, estab_ini);
  if (stored[0] == '\0') return;
  char plain[kPlainCapacity];
  char message[BK_VOLTAGE_MENSAGEM_MAX + 1];
  const QX_RESULT rc =
      BK_VoltageAcessaTexto(plain, sizeof plain, stored, message, sizeof message);
  if (rc != QX_OK) {
    CNF_TRACE(QX_TRACE_NOTICE, "%s - '%s'", message, QX_ErrorName(rc));
  } else {
    const std::size_t n = std::min(std::strlen(plain), field.max_chars);
    std::span<std::uint8_t> target(info->arquivo.data() + field.offset, field.width);
    std::fill(target.begin(), target.end(), 0);
    std::memcpy(target.data(), plain, n);
  }
  QX_MemWipe(plain, sizeof plain);
  QX_MemWipe(stored, sizeof stored);
}

// Copies the NUL-terminated text of the field (`width` bytes at `offset`) into `out`.
QX_RESULT CopyField(const BK_InfoEmpresa& info, std::size_t offset, std::size_t width, char* out,
                    std::size_t size) {
  const QX_RESULT rc = QX_StrCopyN(out, size, reinterpret_cast<const char*>(&info.arquivo[offset]),
                                   width);
  return rc == QX_ENODATA ? QX_OK : rc;
}

// The file of company `code` (its first 8 characters, in the canonical upper case) under the
// folder `dir`: `prefix` + code + `suffix`, found by the rule of qxpr/path_find.h, so that a
// code in another case, or a file named in another case, is still the company's own; a
// missing file gives the path to create, in the canonical spelling. QX_OK with `*out` set;
// QX_ENOTUNIQ (traced, naming both spellings), QX_ENAMETOOLONG or the failure of a folder
// listing otherwise.
QX_RESULT CompanyPath(std::string_view dir, const char* code, std::string_view suffix,
                      std::string* out, std::string_view prefix = {}) {
  std::string rel(prefix);
  rel += qxpr::CanonicalCompanyCode(std::string_view(code, BK_EMPRESA_TAM_CODIGO));
  rel += suffix;
  QX_RESULT rc = QX_OK;
  *out = qxpr::FindPath(dir, rel, &rc);
  if (rc == QX_ENOENT) rc = QX_OK;
  if (rc == QX_OK && out->size() >= PATH_MAX) rc = QX_ENAMETOOLONG;
  return rc;
}

}  // namespace

int validaNomeEmpresa(const char* code) {
  qxpr::TraceFrame frame(kModule, "validaNomeEmpresa", kSource, __LINE__);
  const std::string_view text = code != nullptr ? code : "";
  const bool length_ok =
      text.size() == BK_EMPRESA_TAM_CODIGO ||
      (text.size() == BK_EMPRESA_TAM_CODIGO + kExtension.size() &&
       qxpr::CaseCompare(text.substr(BK_EMPRESA_TAM_CODIGO), kExtension) == 0);
  if (!length_ok) {
    CNF_TRACE(QX_TRACE_FAILURE, "Codigo da empresa com tamanho diferente de 8 bytes.");
    return BK_EMPRESACNF_ERRO_CODIGO;
  }
  const std::string_view name = text.substr(0, BK_EMPRESA_TAM_CODIGO);
  if (!std::all_of(name.begin(), name.end(),
                   [](char c) { return PrintableNonBlank(static_cast<unsigned char>(c)); })) {
    CNF_TRACE(QX_TRACE_FAILURE, "Codigo da empresa com caracteres não printaveis.");
    return BK_EMPRESACNF_ERRO_CODIGO;
  }
  if (name.find_first_of(kSpecial) != std::string_view::npos) {
    CNF_TRACE(QX_TRACE_FAILURE, "Codigo da empresa com caracteres especiais.");
    return BK_EMPRESACNF_ERRO_CODIGO;
  }
  return BK_EMPRESACNF_OK;
}

int BK_EmpresaCnfLer(const char* config_dir, const char* code, BK_InfoEmpresa* info) {
  qxpr::TraceFrame frame(kModule, "BK_EmpresaCnfLer", kSource, __LINE__);
  if (info == nullptr) return BK_EMPRESACNF_ERRO_REGISTRO;
  if (const int rc = validaNomeEmpresa(code); rc != BK_EMPRESACNF_OK) return rc;
  std::memcpy(info->codigo.data(), code, BK_EMPRESA_TAM_CODIGO);
  info->codigo[BK_EMPRESA_TAM_CODIGO] = '\0';

  const char* dir = config_dir != nullptr ? config_dir : "";
  std::string path;
  if (const QX_RESULT rc = CompanyPath(dir, code, kExtension, &path); rc != QX_OK) {
    CNF_TRACE(QX_TRACE_FAILURE, "Erro ao abrir arquivo: RC = %d", rc);
    return BK_EMPRESACNF_ERRO_ARQUIVO;
  }
  if (const int rc = ReadImage(path.c_str(), info); rc != BK_EMPRESACNF_OK) return rc;
  if (BK_VoltageModo() == 0) return BK_EMPRESACNF_OK;

  std::string estab_ini;
  if (CompanyPath(dir, code, "/estab.ini", &estab_ini, "empresas/") == QX_OK) {
    RestoreProtected(estab_ini.c_str(), kDocumentoProtegido, info);
    RestoreProtected(estab_ini.c_str(), kTelefoneProtegido, info);
  }
  return BK_EMPRESACNF_OK;
}

QX_RESULT BK_InfoEmpresaBlocoEstab(const BK_InfoEmpresa* info,
                                   std::span<std::uint8_t, BK_EMPRESACNF_TAM_BLOCO_ESTAB> out) {
  if (info == nullptr) return QX_EINVAL;
  const auto first = info->arquivo.begin() + siteconf::cnf::kCodigosEstab;
  std::copy(first, first + BK_EMPRESACNF_TAM_BLOCO_ESTAB, out.begin());
  return QX_OK;
}

int BK_InfoEmpresaTipoDocumento(const BK_InfoEmpresa* info) {
  return info != nullptr ? info->arquivo[siteconf::cnf::kTipoDocumento] : -1;
}

QX_RESULT BK_InfoEmpresaDocumento(const BK_InfoEmpresa* info, int kind, char* out,
                                  std::size_t size) {
  if (info == nullptr || out == nullptr || size == 0) return QX_EINVAL;
  if (kind > 6 || kind != BK_InfoEmpresaTipoDocumento(info)) {
    out[0] = '\0';
    return QX_OK;
  }
  return CopyField(*info, siteconf::cnf::kDocumento, siteconf::cnf::kTamDocumento, out, size);
}

QX_RESULT BK_InfoEmpresaTelefone(const BK_InfoEmpresa* info, char* out, std::size_t size) {
  if (info == nullptr || out == nullptr || size == 0) return QX_EINVAL;
  return CopyField(*info, siteconf::cnf::kTelefone, siteconf::cnf::kTamTelefone, out, size);
}

QX_RESULT BK_InfoEmpresaCodigoEstab(const BK_InfoEmpresa* info, int slot, char* out,
                                    std::size_t size) {
  if (info == nullptr || out == nullptr || size == 0 || slot < 0 ||
      slot >= BK_EMPRESACNF_SLOTS) {
    return QX_EINVAL;
  }
  const std::size_t offset =
      siteconf::cnf::kCodigosEstab + static_cast<std::size_t>(slot) * siteconf::cnf::kTamSlot;
  return CopyField(*info, offset, BK_EMPRESACNF_TAM_ESTAB, out, size);
}

QX_RESULT BK_EmpresaCnfMontaImagem(const BK_EmpresaCnfNova* dados,
                                   std::span<std::uint8_t, BK_EMPRESACNF_TAMANHO> image) {
  using namespace siteconf::cnf;
  PutDefaults(image);
  if (dados == nullptr) return QX_OK;
  for (int slot = 0; slot < BK_EMPRESACNF_SLOTS; ++slot) {
    const char* code = dados->estabelecimentos[static_cast<std::size_t>(slot)];
    if (code == nullptr) continue;
    const std::size_t offset = kCodigosEstab + static_cast<std::size_t>(slot) * kTamSlot;
    if (const QX_RESULT rc = PutField(image, offset, kTamSlot, code); rc != QX_OK) return rc;
  }
  if (dados->tipo_documento != 0 && dados->tipo_documento != 1) return QX_EINVAL;
  image[kTipoDocumento] = static_cast<std::uint8_t>(dados->tipo_documento);
  if (const QX_RESULT rc = PutField(image, kDocumento, kTamDocumento, dados->documento);
      rc != QX_OK) {
    return rc;
  }
  return PutField(image, kTelefone, kTamTelefone, dados->telefone);
}

QX_RESULT BK_EmpresaCnfCria(const char* config_dir, const char* code,
                            const BK_EmpresaCnfNova* dados, bool replace) {
  if (config_dir == nullptr || validaNomeEmpresa(code) != BK_EMPRESACNF_OK) return QX_EINVAL;
  std::array<std::uint8_t, BK_EMPRESACNF_TAMANHO> image{};
  if (const QX_RESULT rc = BK_EmpresaCnfMontaImagem(dados, image); rc != QX_OK) return rc;
  std::string path;
  if (const QX_RESULT rc = CompanyPath(config_dir, code, kExtension, &path); rc != QX_OK) {
    return rc;
  }

  // Written beside the target and renamed over it: a reader sees the old file or the whole
  // new one, never a short one it would refuse.
  qxpr::File temp;
  char temp_path[PATH_MAX];
  QX_RESULT rc = QX_FileTemp(temp.get(), config_dir, QX_TEMP_IN_DIRECTORY, "cnf", 6, ".tmp",
                             nullptr, temp_path, sizeof temp_path);
  if (rc != QX_OK) return rc;
  rc = QX_FileWrite(temp.get(), image.data(), BK_EMPRESACNF_TAMANHO, nullptr);
  if (rc == QX_OK) rc = QX_FileSync(temp.get());
  if (const QX_RESULT closed = temp.Close(); rc == QX_OK) rc = closed;
  if (rc == QX_OK) rc = QX_PathRename(temp_path, path.c_str(), replace);
  if (rc != QX_OK) QX_PathDelete(temp_path, true);
  return rc;
}
