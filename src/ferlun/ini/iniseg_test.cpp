/*
 * Exercises TIniSeg and MotorSegmento against scrambled files written into a temporary folder. A
 * written file must be readable by the hub's own INI readers. A missing file must be reported
 * once, after the engine's retries. Reads must be cut on character boundaries, and the engine must
 * cap its open slots. Waits are recorded through Registra instead of being slept, and dialogs go
 * to a scripted dialog service whose shown requests are then inspected.
 */
#include "ferlun/ini/iniseg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "basico/scrambled_ini.h"
#include "basico/short_name.h"
#include "ferlun/helpers/dialogo.h"
#include "qxpr/inifile.h"
#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

class IniSegTest : public qxpr::testing::TempDirTest {
 protected:
  // Writes `plain` scrambled with the installation key as the whole of `path`.
  static void PutScrambled(const std::string& path, std::string plain) {
    // The buffer is scrambled in place, so `plain` is taken by value and written to disk only
    // afterwards.
    ASSERT_EQ(BK_IniCifradaCodifica(reinterpret_cast<std::uint8_t*>(plain.data()), plain.size(),
                                    BK_INICIFRADA_CHAVE),
              QX_OK);
    Put(path, plain);
  }
  // The engine's waits, recorded instead of slept.
  MotorSegmento::Espera Registra() {
    // Recording the waits keeps the tests fast and lets them count retries: two waits mean three
    // attempts.
    return [this](std::chrono::milliseconds t) { esperas_.push_back(t); };
  }

  std::vector<std::chrono::milliseconds> esperas_;
  ServicoDialogoRoteiro dialogo_;
};

TEST_F(IniSegTest, WrittenFileIsReadByTheHubsReaders) {
  const std::string arquivo = At("comuniccnf.bin");
  PutScrambled(arquivo, "[GERAL]\r\nMaximoRedes=1\r\n");
  {
    // No catalog is given, so the built-in texts would be used; the scripted service records any
    // box.
    TIniSeg seg(arquivo, BK_INICIFRADA_CHAVE, {nullptr, &dialogo_});
    ASSERT_GE(seg.Handle(), 0);
    // Key 329 in BK_NOMECURTO_SECAO is what LeNomeKovCurtoEm reads back below from the same
    // folder.
    ASSERT_TRUE(seg.EscreverString(BK_NOMECURTO_SECAO, "329", "mirvak"));
    ASSERT_TRUE(seg.EscreverString("REDES", "001", "Rede Um"));
    EXPECT_GE(seg.Handle(), 0);
    // The lower-case section name still finds REDES, so section lookup ignores case.
    EXPECT_EQ(seg.LerString("redes", "001", ""), "Rede Um");  // the reopened file
  }
  // No box was shown, so every open succeeded.
  EXPECT_TRUE(dialogo_.mostrados.empty());

  char nome[32];
  ASSERT_EQ(basico::LeNomeKovCurtoEm(dir_.c_str(), 329, "falta", nome, sizeof nome), QX_OK);
  EXPECT_STREQ(nome, "mirvak");
  // The hub's readers open the same file to confirm that the engine's writes kept the existing
  // GERAL entry.
  ASSERT_EQ(BK_IniCifradaAbre(arquivo.c_str(), BK_INICIFRADA_CHAVE), QX_OK);
  QX_InifileGetString("REDES", "001", "", nome, sizeof nome, arquivo.c_str());
  EXPECT_STREQ(nome, "Rede Um");
  EXPECT_EQ(QX_InifileGetInt("GERAL", "MaximoRedes", 0, arquivo.c_str()), 1);
}

TEST_F(IniSegTest, MissingFileIsToldWithItsNameAndHandleAfterThreeAttempts) {
  const std::string arquivo = At("novo.bin");
  TIniSeg seg(arquivo, BK_INICIFRADA_CHAVE, {nullptr, &dialogo_}, Registra());
  // A missing file yields kNaoLegivel, which appears as -2 in the text, after two waits of
  // kIntervalo between three attempts.
  EXPECT_EQ(seg.Handle(), MotorSegmento::kNaoLegivel);
  EXPECT_EQ(esperas_, (std::vector<std::chrono::milliseconds>{MotorSegmento::kIntervalo,
                                                              MotorSegmento::kIntervalo}));
  ASSERT_EQ(dialogo_.mostrados.size(), 1u);
  EXPECT_EQ(dialogo_.mostrados[0].texto,
            "ERRO: Falha ao tentar abrir o arquivo. [" + arquivo + "] [CÓDIGO ERRO:-2]");
  EXPECT_EQ(dialogo_.mostrados[0].titulo, "ATENÇÃO");
  EXPECT_EQ(dialogo_.mostrados[0].icone, IconeDialogo::kErro);
  // With a negative handle, reads return the default.
  EXPECT_EQ(seg.LerString("a", "b", "padrao"), "padrao");

  // A write makes the file; the instance opens it again and reads it.
  ASSERT_TRUE(seg.EscreverString("a", "b", "valor"));
  // EscreverString created the file by name and reopened it, so the handle is now valid.
  EXPECT_GE(seg.Handle(), 0);
  EXPECT_EQ(seg.LerString("a", "b", "padrao"), "valor");
  // The engine refuses a value containing a newline, and the write reports false.
  EXPECT_FALSE(seg.EscreverString("a", "b", "duas\nlinhas"));
}

TEST_F(IniSegTest, ReadsAreCutAndSectionsListed) {
  const std::string arquivo = At("s.bin");
  const std::string longo(300, 'x');
  // The 254 a's plus the two-byte é make 256 bytes, so a 255-byte cut would split the é; the read
  // stops at 254 bytes instead.
  PutScrambled(arquivo, "[Um]\r\nlongo=" + longo + "\r\nacento=" + std::string(254, 'a') +
                            "\xc3\xa9" + "\r\n[Dois]\r\n");
  TIniSeg seg(arquivo, BK_INICIFRADA_CHAVE);
  EXPECT_EQ(seg.LerString("Um", "longo", ""), std::string(255, 'x'));
  EXPECT_EQ(seg.LerString("Um", "acento", ""), std::string(254, 'a'));  // never half a character
  // A missing key returns the 300-byte default cut to 128 bytes.
  EXPECT_EQ(seg.LerString("Um", "falta", longo), std::string(128, 'x'));
  std::vector<std::string> secoes = {"antes"};
  seg.LerSections(secoes);
  // Names are appended after what the list already held, here Dois before Um, although Um comes
  // first in the file.
  EXPECT_EQ(secoes, (std::vector<std::string>{"antes", "Dois", "Um"}));

  // Once the engine is freed, reads return the default and writes fail; binding again returns
  // true.
  seg.UnLoad_MKMem_DLL();
  EXPECT_EQ(seg.LerString("Um", "longo", "sem motor"), "sem motor");
  EXPECT_FALSE(seg.EscreverString("Um", "b", "c"));
  EXPECT_TRUE(seg.Load_MKMem_DLL());
  EXPECT_EQ(TIniSeg::ExtractTempDir("/raiz"), "/raiz/tmp");
}

TEST_F(IniSegTest, EngineKeepsAtMost256FilesOpen) {
  const std::string arquivo = At("s.bin");
  PutScrambled(arquivo, "[a]\r\nb=c\r\n");
  MotorSegmento motor(Registra());
  // Handles are slot indexes handed out from 0 upward, kSlots of them in all.
  for (int i = 0; i < MotorSegmento::kSlots; ++i) {
    ASSERT_EQ(motor.AbrirArquivo(arquivo.c_str(), BK_INICIFRADA_CHAVE), i);
  }
  EXPECT_EQ(motor.AbrirArquivo(arquivo.c_str(), BK_INICIFRADA_CHAVE), MotorSegmento::kSemSlot);
  // A second close of the same slot returns -1, and the freed slot 17 is the next one handed out.
  EXPECT_EQ(motor.FecharArquivo(17), 0);
  EXPECT_EQ(motor.FecharArquivo(17), -1);
  EXPECT_EQ(motor.AbrirArquivo(arquivo.c_str(), BK_INICIFRADA_CHAVE), 17);
  // A wrong key makes the file unreadable at once; no waits are recorded anywhere in this test.
  EXPECT_EQ(motor.AbrirArquivo(arquivo.c_str(), "short"), MotorSegmento::kNaoLegivel);
  EXPECT_TRUE(esperas_.empty());

  char valor[8];
  // An out-of-range handle returns -1 and copies the default into the buffer.
  EXPECT_EQ(motor.LerArquivoVar(300, "a", "b", valor, sizeof valor, "def"), -1);
  EXPECT_STREQ(valor, "def");
  EXPECT_EQ(motor.LerArquivoVar(17, "a", "b", valor, sizeof valor, "def"), 1);
  EXPECT_STREQ(valor, "c");
  EXPECT_EQ(motor.LerArquivoSecs(-1, valor, sizeof valor), -1);
}

}  // namespace
}  // namespace ferlun
