// The package's INI writers with each system call of a write failing in turn: the company's
// Dorn file and the installation's confcom.ini (TKovraIni) and a segment file (TIniSeg). A
// failed write is never read back by the package nor carried to the file by its next write:
// an establishment code reported as not saved never reaches the file the hub reads.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "basico/scrambled_ini.h"
#include "ferlun/ini/iniseg.h"
#include "ferlun/ini/kovra_ini.h"
#include "qxpr/inifile_fault_sweep.h"
#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

namespace fs = std::filesystem;

class EscritasIniFaultsTest : public qxpr::testing::TempDirTest {
 protected:
  // A fresh root for run `run` of case `nome`, with `arquivo` (relative to it) holding
  // `texto`; returns the root.
  std::string Raiz(const std::string& nome, int run, const std::string& arquivo,
                   const std::string& texto) {
    raiz_ = At(nome + std::to_string(run));
    caminho_ = raiz_ + "/" + arquivo;
    fs::create_directories(fs::path(caminho_).parent_path());
    Put(caminho_, texto);
    return raiz_;
  }
  std::string Bytes() const { return fs::exists(caminho_) ? Read(caminho_) : ""; }

  static void Relata(const char* nome, const qxpr::FaultSweepFigures& f) {
    EXPECT_GT(f.calls_covered, 0u);
    std::printf("[ faults ] %-34s %3llu calls covered, %3llu faults injected\n", nome,
                static_cast<unsigned long long>(f.calls_covered),
                static_cast<unsigned long long>(f.faults_injected));
  }

  std::string raiz_;
  std::string caminho_;
};

TEST_F(EscritasIniFaultsTest, KovraIniDornAndConfcom) {
  struct Caso {
    const char* nome;
    const char* empresa;  // "" for the installation-wide file
    const char* modulo;
    const char* arquivo;  // as on disk, relative to the root
    const char* secao;
    const char* chave;
  };
  const Caso casos[] = {
      {"Dorn file of a company", "loja0003", "Dorn", "config/empresas/LOJA0003/Dorn.ini", "Geral",
       "CodigoEstabelecimento"},
      {"confcom.ini", "", "confcom", "config/confcom.ini", "Dorn", "HabilitaSubRede"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const auto ini = [&] { return TKovraIni(raiz_, c.empresa, c.modulo); };
    qxpr::FaultInjector faults(qxpr::FaultInjector::Threads::kThisThread);
    const std::string texto = std::string("[") + c.secao + "]\r\n" + c.chave + "=ANTIGO\r\n";
    const qxpr::IniWriterUnderTest escritor{
        [&](int run) { return Raiz(c.nome, run, c.arquivo, texto); },
        [&] { return Bytes(); },
        [&] { return ini().GravaVar(c.secao, c.chave, std::string("NOVO")); },
        [&] { return ini().LeVar(c.secao, c.chave, ""); },
        [&] { return ini().GravaVar(c.secao, "outra", std::string("1")); },
        "ANTIGO",
        "NOVO",
    };
    Relata(c.nome, qxpr::SweepIniWriter(faults, escritor));
  }
}

TEST_F(EscritasIniFaultsTest, SegmentFile) {
  std::string plain = "[REDES]\r\n001=Antiga\r\n";
  ASSERT_EQ(BK_IniCifradaCodifica(reinterpret_cast<std::uint8_t*>(plain.data()), plain.size(),
                                  BK_INICIFRADA_CHAVE),
            QX_OK);
  const auto seg = [&] { return std::make_unique<TIniSeg>(caminho_, BK_INICIFRADA_CHAVE); };
  qxpr::FaultInjector faults(qxpr::FaultInjector::Threads::kThisThread);
  const qxpr::IniWriterUnderTest escritor{
      [&](int run) { return Raiz("segment", run, "config/comuniccnf.bin", plain); },
      [&] { return Bytes(); },
      [&] { return seg()->EscreverString("REDES", "001", "Nova"); },
      [&] { return seg()->LerString("REDES", "001", ""); },
      [&] { return seg()->EscreverString("REDES", "002", "Outra"); },
      "Antiga",
      "Nova",
  };
  Relata("segment file", qxpr::SweepIniWriter(faults, escritor));
}

}  // namespace
}  // namespace ferlun
