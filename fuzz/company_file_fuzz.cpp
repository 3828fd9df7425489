// Arbitrary bytes as a company's files in a temporary installation root: the company file
// (config/<code>.cnf) read by the hub (BK_EmpresaCnfLer and its accessors, the establishment
// registry's slot reader) and by the configuration package's reader, and the scrambled
// establishment files (config/<code>.pol, .cnd) read by the registry.
//
// Input: a selector byte (0 mod 3: the .cnf, 1: the .pol, 2: the .cnd), then the file's bytes;
// the other two files are absent. The hub's reader and the package's must take and refuse the
// same files and, when they take one, hold the same record; every text they give back ends
// inside its buffer. Nothing may crash or read past a buffer (the sanitizers watch).
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "ferlun/helpers/lib_arquivo_empresa.h"
#include "fuzz_seeds.h"
#include "hub_fuzz_root.h"
#include "siteconf/company_file.h"
#include "siteconf/establishment_registry.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr char kEmpresa[] = "EMPRESA1";
constexpr const char* kExtensoes[] = {".cnf", ".pol", ".cnd"};

const std::filesystem::path& Raiz() {
  static const std::filesystem::path raiz = [] {
    const std::string tmpl = kovra_fuzz::RaizTemporaria("kovra-fuzz-empresa-");
    std::filesystem::create_directories(std::filesystem::path(tmpl) / "config");
    return std::filesystem::path(tmpl);
  }();
  return raiz;
}

std::filesystem::path Arquivo(const char* extensao) {
  return Raiz() / "config" / (std::string(kEmpresa) + extensao);
}

// `texto` (of a buffer of `size` bytes) ends inside the buffer with at most `max` characters.
void CheckTexto(const char* texto, std::size_t size, std::size_t max) {
  const void* fim = std::memchr(texto, '\0', size);
  Check(fim != nullptr);
  Check(static_cast<std::size_t>(static_cast<const char*>(fim) - texto) <= max);
}

void LeCnf(const std::uint8_t* data, std::size_t size) {
  BK_InfoEmpresa info{};
  info.arquivo.fill(0x5A);
  const int rc = BK_EmpresaCnfLer((Raiz() / "config").c_str(), kEmpresa, &info);
  Check(rc == BK_EMPRESACNF_OK || rc == BK_EMPRESACNF_ERRO_ARQUIVO);

  std::array<std::uint8_t, BK_EMPRESACNF_TAMANHO> registro;
  registro.fill(0x5A);
  const std::string caminho = ferlun::CaminhoArquivoEmpresa(Raiz().string(), kEmpresa);
  Check(caminho == Arquivo(".cnf").string());
  const bool tomado = ferlun::AbreLeArquivoEmpresaCNF(registro, caminho);
  Check(tomado == (rc == BK_EMPRESACNF_OK));
  if (!tomado) return;
  // Both take the first 689 bytes of a longer file.
  Check(size >= BK_EMPRESACNF_TAMANHO_CURTO);
  Check(registro == info.arquivo);
  Check(std::memcmp(info.arquivo.data(), data, std::min(size, BK_EMPRESACNF_TAMANHO)) == 0);

  // Each accessor, into a buffer of every size from 1 to one more than the field needs.
  for (std::size_t n = 1; n <= 17; ++n) {
    char out[17];
    for (int slot = 0; slot < BK_EMPRESACNF_SLOTS; ++slot) {
      const QX_RESULT r = BK_InfoEmpresaCodigoEstab(&info, slot, out, n);
      Check(r == QX_OK || r == QX_ERANGE);
      CheckTexto(out, n, BK_EMPRESACNF_TAM_ESTAB);
    }
    for (int kind = -1; kind <= 7; ++kind) {
      const QX_RESULT r = BK_InfoEmpresaDocumento(&info, kind, out, n);
      Check(r == QX_OK || r == QX_ERANGE);
      CheckTexto(out, n, siteconf::cnf::kTamDocumento);
    }
    const QX_RESULT r = BK_InfoEmpresaTelefone(&info, out, n);
    Check(r == QX_OK || r == QX_ERANGE);
    CheckTexto(out, n, siteconf::cnf::kTamTelefone);
  }
  std::array<std::uint8_t, BK_EMPRESACNF_TAM_BLOCO_ESTAB> bloco{};
  Check(BK_InfoEmpresaBlocoEstab(&info, bloco) == QX_OK);
  Check(std::memcmp(bloco.data(), data + siteconf::cnf::kCodigosEstab, bloco.size()) == 0);
}

// A company file with establishment codes, document and telephone, the same cut to 688 bytes,
// and the scrambled files of a code.
std::vector<kovra_fuzz::Semente> Sementes() {
  BK_EmpresaCnfNova dados;
  dados.estabelecimentos[0] = "123456789012345";
  dados.estabelecimentos[BK_EMPRESACNF_SLOT_REDE] = "1020304050";
  dados.documento = "12345678000199";
  dados.tipo_documento = 1;
  dados.telefone = "51999998888";
  std::array<std::uint8_t, BK_EMPRESACNF_TAMANHO> imagem{};
  Check(BK_EmpresaCnfMontaImagem(&dados, imagem) == QX_OK);
  kovra_fuzz::Semente cnf{0};
  cnf.insert(cnf.end(), imagem.begin(), imagem.end());
  kovra_fuzz::Semente curto(cnf.begin(), cnf.end() - 1);
  const auto estab = siteconf::MontaArquivoEstab("987654321");
  kovra_fuzz::Semente pol{1}, cnd{2};
  pol.insert(pol.end(), estab.begin(), estab.end());
  cnd.insert(cnd.end(), estab.begin(), estab.end());
  return {cnf, curto, pol, cnd};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  kovra_fuzz::SemeiaCorpus(*argc, *argv, Sementes());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int tipo = data[0] % 3;
  for (const char* e : kExtensoes) {
    std::error_code ec;
    std::filesystem::remove(Arquivo(e), ec);
  }
  {
    std::ofstream f(Arquivo(kExtensoes[tipo]), std::ios::binary);
    f.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    Check(f.good());
  }
  if (tipo == 0) LeCnf(data + 1, size - 1);

  // The registry over every known network (the INI networks find no file).
  for (const BK_EstabRede& rede : siteconf::RedesConhecidas()) {
    char buf[40];
    std::memset(buf, 0x5A, sizeof buf);
    const QX_RESULT r =
        siteconf::LeCodigoEstabelecimentoEm(Raiz().c_str(), rede.rede, kEmpresa, buf, sizeof buf);
    Check(buf[sizeof buf - 1] == '\0');
    if (r == QX_OK) {
      CheckTexto(buf, sizeof buf, 32);
      Check(buf[0] != '\0');
    } else {
      Check(buf[0] == '\0');
    }
  }
  return 0;
}
