// The package's readers on files that cannot be read whole (arquivo_falho_fixture.h): every
// helper answers empty or false; none raises to its caller.
#include "ferlun/helpers/le_arquivo.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferlun/helpers/arquivo_falho_fixture.h"
#include "ferlun/helpers/dialogo.h"
#include "ferlun/helpers/lib_arquivos.h"
#include "ferlun/helpers/lib_backup.h"
#include "qxpr/fault_injection.h"
#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

namespace fs = std::filesystem;
using qxpr::FaultInjector;

using teste::FalhaLeitura;
using teste::kFalhasLeitura;
using teste::NomeFalha;

// Prepara's injector may be null, and each use below checks Fired() only when there is one.
class LeArquivoTest : public qxpr::testing::TempDirTest {
 protected:
  static std::unique_ptr<FaultInjector> Prepara(const std::string& caminho, FalhaLeitura f) {
    return teste::PreparaArquivoFalho(caminho, f);
  }
};

TEST_F(LeArquivoTest, ReadsAWholeFileAndRefusesWhatCannotBeRead) {
  // 150 KiB and 3 bytes overrun the 64 KiB read block: 65536, 65536 and 22531 bytes are read
  // before the end.
  const std::string grande = std::string(150 * 1024, 'a') + "fim";
  Put(At("grande"), grande);
  // A non-empty start shows the content is replaced, not appended to, on success and on failure
  // alike.
  std::string conteudo = "antes";
  EXPECT_TRUE(LeArquivoInteiro(At("grande"), conteudo));
  EXPECT_EQ(conteudo, grande);
  Put(At("vazio"), "");
  EXPECT_TRUE(LeArquivoInteiro(At("vazio"), conteudo));
  EXPECT_EQ(conteudo, "");
  conteudo = "antes";
  EXPECT_FALSE(LeArquivoInteiro(At("nao-existe"), conteudo));
  EXPECT_EQ(conteudo, "");
  for (FalhaLeitura f : kFalhasLeitura) {
    SCOPED_TRACE(NomeFalha(f));
    const std::string caminho = At(std::string("f") + std::to_string(static_cast<int>(f)));
    auto faults = Prepara(caminho, f);
    conteudo = "antes";
    EXPECT_FALSE(LeArquivoInteiro(caminho, conteudo));
    EXPECT_EQ(conteudo, "");
    // Fired() proves the injected failure was reached, so the false comes from it and not from an
    // earlier refusal.
    if (faults) {
      EXPECT_TRUE(faults->Fired());
    }
  }
}

TEST_F(LeArquivoTest, HelpersAnswerFalseAndChangeNothing) {
  struct Caso {
    const char* helper;
    std::string lido;                     // the file the helper reads
    std::function<bool()> chama;          // the helper; its answer
    std::function<void()> nada_mudou;     // what must not have happened
  };
  int n = 0;
  for (FalhaLeitura f : kFalhasLeitura) {
    // A fresh root per failure keeps files left by one round from changing the next.
    const std::string raiz = At("r" + std::to_string(++n));
    const std::string destino = raiz + "/copia";
    // Declared outside the cases so the check lambdas, which capture by reference, see the same
    // object the helper worked on.
    BackupComunic backup;
    const std::vector<Caso> casos = {
        {"CopyFile", raiz + "/origem", [&] { return CopyFile(raiz + "/origem", destino); },
         [&] { EXPECT_FALSE(fs::exists(destino)); }},
        {"CompactaINI", raiz + "/compacta.ini",
         [&] { return CompactaINI(raiz + "/compacta.ini", "0"); },
         [&] {
           // The empty key a compaction would remove is still there.
           if (f == FalhaLeitura::kSomeNoMeio) {
             // Checked only for kSomeNoMeio; Read runs after faults.reset(), so injected calls no
             // longer fail here.
             EXPECT_NE(Read(raiz + "/compacta.ini").find("\nchave=\n"), std::string::npos);
           }
         }},
        {"BackUp", raiz + "/config/comunic.cnf", [&] { return backup.BackUp(raiz); },
         [&] {
           EXPECT_FALSE(backup.Feito());
           std::vector<std::string> copias;
           ListaArquivos(raiz + "/backup/comunic.cnf.*", false, copias);
           EXPECT_TRUE(copias.empty());
         }},
    };
    for (const Caso& c : casos) {
      SCOPED_TRACE(std::string(c.helper) + " on " + NomeFalha(f));
      auto faults = Prepara(c.lido, f);
      // Because it starts as true, a helper that throws also fails the EXPECT_FALSE below, not
      // only EXPECT_NO_THROW.
      bool resposta = true;
      EXPECT_NO_THROW(resposta = c.chama());
      EXPECT_FALSE(resposta);
      if (faults) {
        EXPECT_TRUE(faults->Fired());
      }
      // Reset before the checks so their own reads and listings go through without injected
      // failures.
      faults.reset();
      c.nada_mudou();
    }
  }
}

TEST_F(LeArquivoTest, AnswersFileThatCannotBeReadGivesNoAnswers) {
  for (FalhaLeitura f : kFalhasLeitura) {
    SCOPED_TRACE(NomeFalha(f));
    const std::string caminho = At(std::string("respostas") + std::to_string(static_cast<int>(f)));
    auto faults = Prepara(caminho, f);
    PedidoDialogo pedido;
    pedido.botoes = {"Sim", "Não"};
    pedido.padrao = 2;
    // The constructor sits inside EXPECT_NO_THROW as well, so a throw while building the service
    // is caught too.
    EXPECT_NO_THROW({
      ServicoDialogoArquivo servico(caminho);
      EXPECT_EQ(servico.Mostra(pedido).botao, 2);  // the default: no answer was read
    });
  }
}

}  // namespace
}  // namespace ferlun
