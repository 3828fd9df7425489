// The acquirer establishment registry: descriptors, registration and the four readers.
#include "siteconf/establishment_registry.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string>
#include <utility>

#include "basico/kovra_path.h"
#include "biblkovra/init_once.h"
#include "qxpr/file.h"
#include "qxpr/file_path.h"
#include "qxpr/format.h"
#include "qxpr/inifile.h"
#include "qxpr/memory.h"
#include "qxpr/path_find.h"
#include "qxpr/text.h"
#include "qxpr/trace.h"
#include "siteconf/cadeia_embaralhamento.h"
#include "siteconf/company_file.h"

namespace {

constexpr const char* kCategory = "biblkovra/csit";
constexpr const char* kSource = "biblkovra\\src\\kov_conf";

// Paths are built in buffers of this size; a longer path is traced and used cut.
constexpr std::size_t kPathSize = 260;

// Rule-3 and rule-4 readers need room for 15 characters and the NUL.
constexpr std::size_t kFixedCodeBuffer = 16;

constexpr char kKey[] = "codigoestabelecimento";
constexpr char kCompanySection[] = "geral";
// Some INI names are stored with this marker inside, removed before use.
constexpr std::string_view kMarker = "REMOVER";

enum class Regra { kIniGlobal, kIniEmpresa, kArquivo, kEmpresaCnf };

struct Rede {
  int codigo;
  Regra regra;
  const char* lugar;  // INI name, or the extension of a rule-3 file
  std::size_t max;    // longest code
};

constexpr Rede kRedes[] = {
    {5, Regra::kEmpresaCnf, "", 15},
    {21, Regra::kIniEmpresa, "banrREMOVERisul.ini", 15},
    {47, Regra::kIniGlobal, "sorocred.ini", 15},
    {52, Regra::kIniGlobal, "tricard.ini", 15},
    {54, Regra::kArquivo, "pol", 15},
    {68, Regra::kIniGlobal, "banese.ini", 15},
    {72, Regra::kIniGlobal, "bigcard.ini", 15},
    {77, Regra::kIniGlobal, "valecard.ini", 15},
    {93, Regra::kIniGlobal, "aura.ini", 15},
    {94, Regra::kIniEmpresa, "cabal.ini", 15},
    {125, Regra::kIniGlobal, "visa4.ini", 8},
    {181, Regra::kIniEmpresa, "getnetlac.ini", 15},
    {201, Regra::kIniEmpresa, "smartnet2.ini", 15},
    {206, Regra::kIniEmpresa, "globalpayments.ini", 15},
    {229, Regra::kIniEmpresa, "dorn.ini", 15},
    {236, Regra::kArquivo, "cnd", 15},
    {265, Regra::kIniEmpresa, "stone.ini", 32},
    {271, Regra::kIniEmpresa, "cardqx.ini", 15},
    {296, Regra::kIniEmpresa, "safra.ini", 15},
    {297, Regra::kIniEmpresa, "rede_ticket.ini", 15},
    {302, Regra::kIniEmpresa, "pagseguro.ini", 15},
    {303, Regra::kIniEmpresa, "sipag.ini", 15},
    {309, Regra::kIniEmpresa, "adiq.ini", 15},
    {325, Regra::kIniEmpresa, "bolt.ini", 15},
    {328, Regra::kIniEmpresa, "caixa.ini", 15},
    {333, Regra::kIniEmpresa, "afinz.ini", 15},
    {334, Regra::kIniEmpresa, "sicredialianca.ini", 15},
};
static_assert(std::size(kRedes) == BK_ESTAB_REDES);

// ---- paths -------------------------------------------------------------------------------

using Path = char[kPathSize];

// Formats a path; one that does not fit is traced under the reader's name and used cut.
__attribute__((format(printf, 3, 4))) void FormatPath(Path& out, const char* reader,
                                                      const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = QX_StrVPrintf(out, sizeof out, format, args);
  va_end(args);
  if (n < 0 || n >= static_cast<int>(sizeof out)) {
    qxpr::TraceFrame frame(kCategory, reader, kSource, __LINE__);
    QX_TraceText(QX_TRACE_NOTICE, kCategory, kSource, __LINE__, "sprintf overflow");
  }
}

std::string WithoutMarker(std::string_view name) {
  std::string out;
  for (std::size_t at; (at = name.find(kMarker)) != std::string_view::npos;) {
    out.append(name.substr(0, at));
    name.remove_prefix(at + kMarker.size());
  }
  out.append(name);
  return out;
}

// ---- readers -----------------------------------------------------------------------------

// Finds the file `rel` under the root by the rule of names (qxpr/path_find.h): its exact
// spelling, else the one entry of each folder that matches it ignoring case. QX_OK with the
// path in `path` (one that does not fit is traced under the reader's name and used cut);
// QX_ENODATA when the file is missing or a folder cannot be listed; QX_ENOTUNIQ (traced, both
// spellings named) when two files answer to the name and neither is spelled exactly.
QX_RESULT FindUnderRoot(Path& path, const char* reader, const char* root, const std::string& rel) {
  QX_RESULT rc = QX_OK;
  const std::string found = qxpr::FindPath(root, rel, &rc);
  if (rc == QX_ENOTUNIQ) return rc;
  FormatPath(path, reader, "%s", found.c_str());
  return rc == QX_OK ? QX_OK : QX_ENODATA;
}

// The company's code as it names a folder or a file: its first 8 characters in upper case.
std::string CompanyName(const char* company) {
  const std::size_t n = ::strnlen(company, BK_EMPRESA_TAM_CODIGO);
  return qxpr::CanonicalCompanyCode(std::string_view(company, n));
}

// Rules 1 and 2: the value of codigoestabelecimento, at most the network's longest code.
QX_RESULT ReadIni(const Rede& r, const char* root, const char* company, char* buf,
                  std::size_t size) {
  if (size < r.max + 1) return QX_EINVAL;
  const std::string ini = WithoutMarker(r.lugar);
  Path path;
  char section[BK_EMPRESA_TAM_CODIGO + 1];
  QX_RESULT rc;
  if (r.regra == Regra::kIniGlobal) {
    rc = FindUnderRoot(path, "LeEstabIniGlobal", root, "config/" + ini);
    QX_StrCopyN(section, sizeof section, company, BK_EMPRESA_TAM_CODIGO);
  } else {
    rc = FindUnderRoot(path, "LeEstabIniEmpresa", root,
                       "config/empresas/" + CompanyName(company) + "/" + ini);
    QX_StrCopy(section, sizeof section, kCompanySection);
  }
  if (rc != QX_OK) return rc;
  QX_InifileGetString(section, kKey, "", buf, r.max + 1, path);
  return buf[0] != '\0' ? QX_OK : QX_ENODATA;
}

// Rule 3: the 18-byte scrambled file.
QX_RESULT ReadScrambledFile(const Rede& r, const char* root, const char* company, char* buf,
                            std::size_t size) {
  if (size < kFixedCodeBuffer) return QX_EINVAL;
  Path path;
  const std::string rel = "config/" + CompanyName(company) + "." + r.lugar;
  if (const QX_RESULT rc = FindUnderRoot(path, "LeEstabArquivo", root, rel); rc != QX_OK) {
    return rc;
  }
  qxpr::File file;
  if (const QX_RESULT rc = file.Open(path, QX_FILE_READ | QX_FILE_OPEN_EXISTING); rc != QX_OK) {
    return rc;
  }
  // One byte more than the file may hold tells a longer file from a right one.
  std::array<std::uint8_t, siteconf::kArquivoEstabTamanho + 1> bytes{};
  std::int64_t done = 0;
  const QX_RESULT rc =
      QX_FileRead(file.get(), bytes.data(), static_cast<std::int64_t>(bytes.size()), &done);
  if (rc != QX_OK || done != static_cast<std::int64_t>(siteconf::kArquivoEstabTamanho)) {
    return QX_ENODATA;
  }
  siteconf::DesembaralhaArquivoEstab(std::span(bytes).first(siteconf::kArquivoEstabTamanho));
  std::memcpy(buf, bytes.data() + 2, siteconf::kArquivoEstabCodigo);
  buf[siteconf::kArquivoEstabCodigo] = '\0';
  return QX_OK;
}

// A slot that is empty, all "0" or all spaces holds no code.
bool NoCode(std::string_view code) {
  return code.find_first_not_of('0') == std::string_view::npos ||
         code.find_first_not_of(' ') == std::string_view::npos;
}

// Rule 4: slot 5 of the company file.
QX_RESULT ReadCompanyFile(const Rede& /*r*/, const char* root, const char* company, char* buf,
                          std::size_t size) {
  if (size < kFixedCodeBuffer) return QX_EINVAL;
  Path dir;
  FormatPath(dir, "LeEstabEmpresaCnf", "%s/config/", root);
  if (!QX_PathExists(dir)) return QX_ENODATA;
  BK_InfoEmpresa info{};
  QX_RESULT rc = QX_ENOENT;
  if (BK_EmpresaCnfLer(dir, company, &info) == BK_EMPRESACNF_OK) {
    char code[kFixedCodeBuffer];
    BK_InfoEmpresaCodigoEstab(&info, BK_EMPRESACNF_SLOT_REDE, code, sizeof code);
    rc = NoCode(code) ? QX_ENODATA : QX_StrCopy(buf, size, code);
  }
  QX_MemWipe(&info, sizeof info);  // the record carries the document and telephone
  return rc;
}

QX_RESULT Read(const Rede& r, const char* root, const char* company, char* buf,
               std::size_t size) {
  switch (r.regra) {
    case Regra::kIniGlobal:
    case Regra::kIniEmpresa: return ReadIni(r, root, company, buf, size);
    case Regra::kArquivo: return ReadScrambledFile(r, root, company, buf, size);
    case Regra::kEmpresaCnf: return ReadCompanyFile(r, root, company, buf, size);
  }
  return QX_EINVAL;
}

// One reader per network, as the descriptors need plain functions.
template <std::size_t I>
QX_RESULT ReaderOf(const char* root, const char* company, char* buf, std::size_t size) {
  return Read(kRedes[I], root, company, buf, size);
}

template <std::size_t... I>
constexpr std::array<BK_EstabRede, BK_ESTAB_REDES> MakeDescriptors(std::index_sequence<I...>) {
  return {{{kRedes[I].codigo, &ReaderOf<I>}...}};
}
constexpr std::array<BK_EstabRede, BK_ESTAB_REDES> kDescritores =
    MakeDescriptors(std::make_index_sequence<BK_ESTAB_REDES>{});

// ---- the process's registry ----------------------------------------------------------------

// Filled once, on the first read, under g_registro_once; read-only afterwards.
siteconf::EstabRegistro g_registro;
std::atomic<int> g_registro_once{BK_ONCE_PENDENTE};

QX_RESULT RegisterAll(void* /*data*/) {
  return g_registro.RegistraTodas(kDescritores);
}

}  // namespace

namespace siteconf {

QX_RESULT EstabRegistro::Registra(const BK_EstabRede* rede) {
  if (rede == nullptr || rede->leitor == nullptr || rede->rede < 0 ||
      rede->rede > BK_ESTAB_REDE_MAX) {
    return QX_EINVAL;
  }
  const auto code = static_cast<std::size_t>(rede->rede);
  if (by_code_[code] != nullptr) return QX_EEXIST;
  if (count_ == codes_.size()) return QX_ENOSPC;
  by_code_[code] = rede;
  codes_[count_++] = rede->rede;
  return QX_OK;
}

QX_RESULT EstabRegistro::RegistraTodas(std::span<const BK_EstabRede> redes) {
  for (const BK_EstabRede& rede : redes) {
    const QX_RESULT rc = Registra(&rede);
    if (rc != QX_OK && rc != QX_EEXIST) return rc;
  }
  return QX_OK;
}

const BK_EstabRede* EstabRegistro::Busca(int rede) const {
  if (rede < 0 || rede > BK_ESTAB_REDE_MAX) return nullptr;
  return by_code_[static_cast<std::size_t>(rede)];
}

std::span<const BK_EstabRede, BK_ESTAB_REDES> RedesConhecidas() { return kDescritores; }

void DesembaralhaArquivoEstab(std::span<std::uint8_t> bytes) {
  siteconf::DesembaralhaCadeia(bytes, siteconf::kCadeiaEstab);
}

void EmbaralhaArquivoEstab(std::span<std::uint8_t> bytes) {
  siteconf::EmbaralhaCadeia(bytes, siteconf::kCadeiaEstab);
}

std::array<std::uint8_t, kArquivoEstabTamanho> MontaArquivoEstab(std::string_view code) {
  std::array<std::uint8_t, kArquivoEstabTamanho> bytes{};
  bytes[0] = BK_EMPRESACNF_VERSAO & 0xFF;
  bytes[1] = BK_EMPRESACNF_VERSAO >> 8;
  const std::size_t n = std::min(code.size(), kArquivoEstabCodigo);
  std::copy_n(code.begin(), n, bytes.begin() + 2);
  EmbaralhaArquivoEstab(bytes);
  return bytes;
}

QX_RESULT LeCodigoEstabelecimentoEm(const char* root, int rede, const char* company, char* buf,
                                    std::size_t size) {
  if (buf == nullptr) return QX_EFAULT;
  if (size == 0) return QX_EINVAL;
  QX_RESULT rc = BK_InitOnce(&g_registro_once, &RegisterAll, nullptr);
  buf[0] = '\0';
  if (rc == QX_OK) {
    const BK_EstabRede* descriptor = g_registro.Busca(rede);
    if (descriptor == nullptr || company == nullptr || root == nullptr) {
      rc = QX_EINVAL;
    } else {
      rc = descriptor->leitor(root, company, buf, size);
      if (rc == QX_OK && buf[0] == '\0') rc = QX_ENODATA;
    }
  }
  if (rc != QX_OK) buf[0] = '\0';
  buf[size - 1] = '\0';
  return rc;
}

}  // namespace siteconf

QX_RESULT BK_LeCodigoEstabelecimento(int rede, const char* company, char* buf, std::size_t size) {
  return siteconf::LeCodigoEstabelecimentoEm(BK_KovraPath("/kovra/."), rede, company, buf, size);
}
