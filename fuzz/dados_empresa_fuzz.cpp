// Runs the bulk establishment data operation on arbitrary record bytes and buffer contents in
// an installation of three companies: the first 25 bytes are the record (its operation taken
// modulo 4), the next byte scripts the answers to the import's questions, the rest is the
// host's buffer, held in a block of exactly its stated size so any access past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ferlun/database/apibanco.h"
#include "ferlun/database/apikovrabase.h"
#include "ferlun/helpers/dialogo.h"
#include "ferlun/host/dados_empresa.h"
#include "ferlun/host/registros_host.h"

namespace {

namespace fs = std::filesystem;

void Check(bool ok) {
  if (!ok) std::abort();
}

void Grava(const fs::path& caminho, const std::string& texto) {
  std::ofstream(caminho, std::ios::binary) << texto;
}

// The installation, made once per process under /tmp.
struct Instalacao {
  std::string raiz;
  std::shared_ptr<ferlun::TMksqlite3Api> api;
  std::unique_ptr<ferlun::Apikovrabase> base;
  std::unique_ptr<ferlun::Apibanco> banco;

  Instalacao() {
    std::string modelo = "/tmp/kovra_dados_fuzz_XXXXXX";
    Check(mkdtemp(modelo.data()) != nullptr);
    raiz = modelo;
    fs::create_directories(raiz + "/aplic.win");
    fs::create_directories(raiz + "/config");
    fs::create_symlink(KOVSQLITE3, raiz + "/aplic.win/libsqlite3.so");
    Grava(raiz + "/config/kovracfg.ini",
          "[Config]\nCnpjKovra=11222333000181\nTipoConfKovra=multiempresa\n");
    for (const char* empresa : {"LOJA0001", "LOJA0002", "LOJA0003"}) {
      Grava(raiz + "/config/" + empresa + ".cnf", std::string("\x10\x01", 2));
    }
    api = std::make_shared<ferlun::TMksqlite3Api>(raiz);
    base = std::make_unique<ferlun::Apikovrabase>(api, [](int) { return std::string(); });
    banco = std::make_unique<ferlun::Apibanco>(api);
  }
};

Instalacao& I() {
  static Instalacao instalacao;
  return instalacao;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cfg = ferlun::dados_cfg;
  if (size < cfg::kTamanho + 1) return 0;
  Instalacao& inst = I();
  std::vector<std::uint8_t> registro(data, data + cfg::kTamanho);
  const std::uint16_t operacao = ferlun::LeU16(registro, cfg::kOperacao) % 4;
  ferlun::GravaU16(registro, cfg::kOperacao, operacao);

  ferlun::ServicoDialogoRoteiro dialogo;
  for (int bit = 0; bit < 8; ++bit) dialogo.Responde({(data[cfg::kTamanho] >> bit) & 1 ? 2 : 1});

  // The buffer: the rest of the input, cut to the stated size when that is smaller; a stated
  // size above it is brought down to it (the host owns at least what it states).
  const std::span<const std::uint8_t> resto(data + cfg::kTamanho + 1, size - cfg::kTamanho - 1);
  std::int32_t tamanho = ferlun::LeI32(registro, cfg::kTamBuffer);
  if (tamanho > 0 && static_cast<std::size_t>(tamanho) > resto.size()) {
    tamanho = static_cast<std::int32_t>(resto.size());
    ferlun::GravaI32(registro, cfg::kTamBuffer, tamanho);
  }
  std::vector<std::uint8_t> buffer;
  if (tamanho > 0) buffer.assign(resto.begin(), resto.begin() + tamanho);
  ferlun::GravaPonteiro(registro, cfg::kBuffer, buffer.empty() ? nullptr : buffer.data());

  ferlun::ContextoDadosEmpresa ctx{inst.raiz, *inst.base, *inst.banco, dialogo, {}};
  ferlun::DadosEmpresa(registro, ctx);
  const std::int16_t resultado = ferlun::LeI16(registro, cfg::kResultado);
  Check(resultado >= -1);
  Check(!inst.base->Aberto() && !inst.banco->PodeUsarBanco());
  if ((operacao == ferlun::kDadosListar || operacao == ferlun::kDadosListarCodigos) &&
      resultado >= 0) {
    // A listing holds `resultado` lines ended by an empty one, all within the buffer.
    std::size_t pos = 0;
    for (int linha = 0; linha < resultado; ++linha) {
      while (pos < buffer.size() && buffer[pos] != 0) ++pos;
      Check(pos < buffer.size());
      ++pos;
    }
    Check(pos < buffer.size() && buffer[pos] == 0);
  }
  return 0;
}
