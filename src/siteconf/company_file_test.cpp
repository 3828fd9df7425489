/*
 * Tests the company file from several sides: the image of a new file against a table written out
 * byte by byte, the code check and its exact trace texts, reading files of various sizes and
 * versions, the accessors, creation with and without replace, and restoring the protected document
 * and telephone from estab.ini. TraceCapture is the trace sink only while it lives, so each check
 * makes one just before the call whose traces it compares. CompanyFileTest fills its record with
 * marker bytes before each read, so bytes a read does not touch stay visible. The protected tests
 * install a test protector and start protection in a given mode, and TearDown undoes both.
 */
#include "siteconf/company_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protection/protected_values.h"
#include "protection/prefix_protector_fixture.h"
#include "protection/protector.h"
#include "qxpr/temp_dir_fixture.h"
#include "qxpr/trace.h"

namespace {

using Image = std::array<std::uint8_t, BK_EMPRESACNF_TAMANHO>;

// Collects the messages of trace records of category "biblkovra" while it lives.
struct TraceCapture : QX_TRACESINK {
  TraceCapture() : QX_TRACESINK{&Capture} { QX_TraceRegisterSink(this); }
  ~TraceCapture() { QX_TraceRegisterSink(nullptr); }
  static QX_RESULT Capture(const QX_TRACEMSG* record, QX_TRACESINK* sink) {
    // Only category "biblkovra" is kept, so traces of other modules called during a read do not
    // disturb the exact comparisons of texts.
    if (std::string_view(record->category) == "biblkovra") {
      static_cast<TraceCapture*>(sink)->texts.emplace_back(record->message);
    }
    return QX_OK;
  }
  std::vector<std::string> texts;
};

// The image of a new file written out from the table of the file's layout, byte by byte.
Image ExpectedNewImage() {
  // Built by hand, without PutDefaults, so that a changed offset or value in the writer shows up
  // as a mismatch instead of being copied into the expectation.
  Image image{};
  const auto put = [&](std::size_t offset, std::string_view text) {
    std::copy(text.begin(), text.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
  };
  const auto word = [&](std::size_t offset, std::uint16_t value) {
    // Little-endian: 272 is stored as 0x10 at the offset and 0x01 after it.
    image[offset] = value & 0xFF;
    image[offset + 1] = value >> 8;
  };
  word(0, 272);
  put(4, "47205913");
  word(16, 30);
  put(18, "88864FD0");
  word(26, 50);
  // The expected scrambled copy of the text at offset 4, given literally so the test does not rely
  // on the scrambler it checks.
  const std::uint8_t scrambled[] = {0x2A, 0x01, 0x31, 0x1F, 0x36, 0x03, 0x2E, 0x01};
  std::copy(std::begin(scrambled), std::end(scrambled), image.begin() + 28);
  image[36] = 1;
  image[39] = 0x11;
  put(88, "30");
  word(98, 49);
  // Each slot is 16 bytes: fifteen '0' characters, then the zero the image already holds; slot 9
  // ends at 100 + 9 * 16 + 16 = 260.
  for (std::size_t slot = 0; slot < 10; ++slot) put(100 + 16 * slot, "000000000000000");
  word(512, 3);
  word(514, 30);
  image[516] = 1;
  image[517] = 1;
  return image;
}

TEST(CompanyFileImageTest, NewFileHoldsTheDefaults) {
  Image image;
  // Filling with 0xEE first shows that BK_EmpresaCnfMontaImagem clears every byte itself,
  // including those that no default sets.
  image.fill(0xEE);
  ASSERT_EQ(BK_EmpresaCnfMontaImagem(nullptr, image), QX_OK);
  EXPECT_EQ(image, ExpectedNewImage());
}

TEST(CompanyFileImageTest, NewFileWithCodesDocumentAndTelephone) {
  BK_EmpresaCnfNova dados;
  dados.estabelecimentos[0] = "123";
  // Slot 5 starts at 100 + 5 * 16 = 180, which is network 5's slot.
  dados.estabelecimentos[5] = "000000000000001";
  dados.documento = "12345678000195";
  dados.tipo_documento = 1;
  dados.telefone = "11987654321";
  Image image;
  ASSERT_EQ(BK_EmpresaCnfMontaImagem(&dados, image), QX_OK);

  Image expected = ExpectedNewImage();
  // PutField zeroes the whole 16-byte slot before copying, so the default fifteen zeros of slot 0
  // disappear and only "123" remains.
  std::fill_n(expected.begin() + 100, 16, 0);
  std::memcpy(&expected[100], "123", 3);
  std::memcpy(&expected[180], "000000000000001", 15);
  std::memcpy(&expected[610], "12345678000195", 14);
  expected[646] = 1;
  std::memcpy(&expected[567], "11987654321", 11);
  EXPECT_EQ(image, expected);

  // Each row breaks exactly one rule; slot -1 sets no code. A field of width w takes at most w - 1
  // characters: 15 for a slot, 14 for the document, 11 for the telephone.
  struct Bad {
    int slot;
    const char* code;
    const char* document;
    int kind;
    const char* telephone;
  } bad[] = {
      {1, "1234567890123456", nullptr, 0, nullptr},  // 16 characters do not fit a slot
      {-1, nullptr, "123456789012345", 0, nullptr},  // nor 15 the document
      {-1, nullptr, "1", 2, nullptr},                // kinds are 0 and 1
      {-1, nullptr, nullptr, 0, "119876543210"},     // 12 characters of telephone
  };
  for (const Bad& b : bad) {
    BK_EmpresaCnfNova d;
    if (b.slot >= 0) d.estabelecimentos[static_cast<std::size_t>(b.slot)] = b.code;
    d.documento = b.document;
    d.tipo_documento = b.kind;
    d.telefone = b.telephone;
    // The same image is reused; on QX_EINVAL its contents are incomplete and are not checked.
    EXPECT_EQ(BK_EmpresaCnfMontaImagem(&d, image), QX_EINVAL);
  }
}

TEST(CompanyCodeTest, ValidationAndItsTexts) {
  constexpr const char* kLength = "Codigo da empresa com tamanho diferente de 8 bytes.";
  constexpr const char* kPrintable = "Codigo da empresa com caracteres não printaveis.";
  constexpr const char* kSpecial = "Codigo da empresa com caracteres especiais.";
  struct Case {
    const char* code;
    const char* trace;  // null: accepted
  } cases[] = {
      {"ABCD1234", nullptr},
      {"ABCD1234.CNF", nullptr},
      {"abcd1234.Cnf", nullptr},
      {"AB<D1234", nullptr},
      {nullptr, kLength},
      {"", kLength},
      {"ABC1234", kLength},
      {"ABCD12345", kLength},
      {"ABCD1234.txt", kLength},
      {"ABCD1234.cnf.cnf", kLength},
      {"AB D1234", kPrintable},
      {"AB\tD1234", kPrintable},
      {"AB\x7F" "D1234", kPrintable},
      {"AB\xC3\xA9" "D123", kPrintable},
      {"AB*D1234", kSpecial},
      {"AB\"D1234", kSpecial},
      {"AB/D1234", kSpecial},
      {"AB:D1234", kSpecial},
      {"AB>D1234", kSpecial},
      {"AB?D1234", kSpecial},
      {"AB\\D1234", kSpecial},
      {"AB|D1234", kSpecial},
  };
  // A fresh capture per case, so the texts hold only this case's trace.
  for (const Case& c : cases) {
    TraceCapture traces;
    const int rc = validaNomeEmpresa(c.code);
    const std::string shown = c.code != nullptr ? c.code : "(null)";
    if (c.trace == nullptr) {
      EXPECT_EQ(rc, 0) << shown;
      EXPECT_TRUE(traces.texts.empty()) << shown;
    } else {
      EXPECT_EQ(rc, 4) << shown;
      EXPECT_EQ(traces.texts, std::vector<std::string>{c.trace}) << shown;
    }
  }
}

class CompanyFileTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Marker bytes ('#' and 0xAB) make any part of the record that a read leaves alone show up in
    // the comparisons.
    info_.codigo.fill('#');
    info_.arquivo.fill(0xAB);
  }

  // Writes `bytes` as the file of company `code`.
  void File(const char* code, const std::vector<std::uint8_t>& bytes) {
    Put(At(std::string(code) + ".cnf"), std::string(bytes.begin(), bytes.end()));
  }
  static std::vector<std::uint8_t> NewImage(const BK_EmpresaCnfNova* dados = nullptr) {
    Image image;
    EXPECT_EQ(BK_EmpresaCnfMontaImagem(dados, image), QX_OK);
    return {image.begin(), image.end()};
  }
  int Read(const char* code) { return BK_EmpresaCnfLer(dir_.c_str(), code, &info_); }

  // Both helpers expect QX_OK, which holds because 32 bytes of output always fit the longest field
  // (15 characters and a NUL).
  std::string Document(int kind) const {
    char out[32];
    EXPECT_EQ(BK_InfoEmpresaDocumento(&info_, kind, out, sizeof out), QX_OK);
    return out;
  }
  std::string Telephone() const {
    char out[32];
    EXPECT_EQ(BK_InfoEmpresaTelefone(&info_, out, sizeof out), QX_OK);
    return out;
  }

  BK_InfoEmpresa info_{};
};

TEST_F(CompanyFileTest, ReadsTheFileOfTheFirstEightCharacters) {
  BK_EmpresaCnfNova dados;
  dados.estabelecimentos[5] = "000000000000001";
  dados.documento = "12345678909";
  dados.tipo_documento = 0;
  dados.telefone = "1133334444";
  ASSERT_EQ(BK_EmpresaCnfCria(dir_.c_str(), "LOJA0001", &dados, false), QX_OK);

  // Only the first 8 characters name the file; a ".CNF" suffix passes the code check in any case
  // and reads the same LOJA0001.cnf.
  ASSERT_EQ(Read("LOJA0001.CNF"), 0);
  EXPECT_STREQ(info_.codigo.data(), "LOJA0001");
  const std::vector<std::uint8_t> expected = NewImage(&dados);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), info_.arquivo.begin()));

  EXPECT_EQ(BK_InfoEmpresaTipoDocumento(&info_), 0);
  EXPECT_EQ(Document(0), "12345678909");
  EXPECT_EQ(Document(1), "");
  EXPECT_EQ(Telephone(), "1133334444");
  char code[16];
  ASSERT_EQ(BK_InfoEmpresaCodigoEstab(&info_, 5, code, sizeof code), QX_OK);
  EXPECT_STREQ(code, "000000000000001");
  ASSERT_EQ(BK_InfoEmpresaCodigoEstab(&info_, 9, code, sizeof code), QX_OK);
  EXPECT_STREQ(code, "000000000000000");
  EXPECT_EQ(BK_InfoEmpresaCodigoEstab(&info_, 10, code, sizeof code), QX_EINVAL);
  // Four bytes hold three characters and a NUL, so slot 0's fifteen zeros are cut to "000" with
  // QX_ERANGE.
  EXPECT_EQ(BK_InfoEmpresaCodigoEstab(&info_, 0, code, 4), QX_ERANGE);
  EXPECT_STREQ(code, "000");

  std::array<std::uint8_t, BK_EMPRESACNF_TAM_BLOCO_ESTAB> block{};
  ASSERT_EQ(BK_InfoEmpresaBlocoEstab(&info_, block), QX_OK);
  // The block is bytes 100 to 259 of the image, all ten slots.
  EXPECT_TRUE(std::equal(block.begin(), block.end(), expected.begin() + 100));
}

TEST_F(CompanyFileTest, SizesAndVersions) {
  const std::vector<std::uint8_t> image = NewImage();
  struct Case {
    std::size_t size;  // bytes of the file, taken from a new file's image (zero-extended)
    std::uint16_t version;
    int rc;
    const char* trace;
  } cases[] = {
      {689, 272, 0, nullptr},
      {688, 272, 0, nullptr},
      {700, 272, 0, nullptr},
      {689, 273, 0, nullptr},
      {687, 272, 1, "Arquivo com tamanho incorreto."},
      {0, 272, 1, "Arquivo com tamanho incorreto."},
      {689, 271, 1, "Versao de configuracao diferente."},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = image;
    // Files longer than the image are padded with 0x5A; a 700-byte file is accepted because the
    // read asks for 689 bytes and gets them all.
    bytes.resize(c.size, 0x5A);
    // A file under two bytes has no version field to write; the 0-byte case fails on its size
    // first.
    if (c.size >= 2) {
      bytes[0] = c.version & 0xFF;
      bytes[1] = c.version >> 8;
    }
    File("EMPRESA1", bytes);
    // Reset per case so the 688-byte case can see that byte 688 kept its marker.
    info_.arquivo.fill(0xAB);
    TraceCapture traces;
    EXPECT_EQ(Read("EMPRESA1"), c.rc) << c.size << " " << c.version;
    if (c.trace != nullptr) {
      EXPECT_EQ(traces.texts, std::vector<std::string>{c.trace}) << c.size;
      continue;
    }
    EXPECT_TRUE(traces.texts.empty()) << c.size;
    // The image is the file's first 689 bytes; the last byte of a short file stays as it was.
    const std::size_t read = std::min<std::size_t>(c.size, BK_EMPRESACNF_TAMANHO);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(read),
                           info_.arquivo.begin()));
    if (c.size == 688) {
      EXPECT_EQ(info_.arquivo[688], 0xAB);
    }
  }
}

TEST_F(CompanyFileTest, FailuresOfTheRead) {
  {
    TraceCapture traces;
    // A missing file still gets a path (a path search that finds nothing is treated as success),
    // so the failure comes from opening and is traced with the open's result.
    EXPECT_EQ(Read("NAOEXIST"), 1);
    EXPECT_EQ(traces.texts, std::vector<std::string>{"Erro ao abrir arquivo: RC = 2"});
  }
  {
    TraceCapture traces;
    EXPECT_EQ(Read("EMP*0001"), 4);
    EXPECT_EQ(traces.texts,
              std::vector<std::string>{"Codigo da empresa com caracteres especiais."});
  }
  // The null record is checked before the code, so a null code together with a null record gives
  // 6, not 4.
  EXPECT_EQ(BK_EmpresaCnfLer(dir_.c_str(), "EMPRESA1", nullptr), 6);
  EXPECT_EQ(BK_EmpresaCnfLer(dir_.c_str(), nullptr, nullptr), 6);

  // A folder in the file's place cannot be read as the file.
  std::filesystem::create_directory(At("PASTA001.cnf"));
  EXPECT_EQ(Read("PASTA001"), 1);
}

TEST_F(CompanyFileTest, DocumentOnlyForItsKind) {
  BK_EmpresaCnfNova dados;
  dados.documento = "12345678000195";
  dados.tipo_documento = 1;
  File("EMPRESA1", NewImage(&dados));
  ASSERT_EQ(Read("EMPRESA1"), 0);
  EXPECT_EQ(Document(1), "12345678000195");
  EXPECT_EQ(Document(0), "");

  // A kind above 6 never has a document, even when the file says so.
  std::vector<std::uint8_t> bytes = NewImage(&dados);
  // The file claims kind 7; BK_InfoEmpresaDocumento refuses any kind above 6 before comparing it
  // with the record.
  bytes[646] = 7;
  File("EMPRESA2", bytes);
  ASSERT_EQ(Read("EMPRESA2"), 0);
  EXPECT_EQ(Document(7), "");

  // A field without its NUL gives its 15 bytes, never what follows.
  std::fill_n(bytes.begin() + 610, 15, '9');
  bytes[646] = 1;
  File("EMPRESA3", bytes);
  ASSERT_EQ(Read("EMPRESA3"), 0);
  EXPECT_EQ(Document(1), std::string(15, '9'));

  char small[4];
  EXPECT_EQ(BK_InfoEmpresaDocumento(&info_, 1, small, sizeof small), QX_ERANGE);
  EXPECT_STREQ(small, "999");
  EXPECT_EQ(BK_InfoEmpresaDocumento(nullptr, 1, small, sizeof small), QX_EINVAL);
  EXPECT_EQ(BK_InfoEmpresaTipoDocumento(nullptr), -1);
}

TEST_F(CompanyFileTest, CreateKeepsOrReplacesAndLeavesNoTemporaryFile) {
  ASSERT_EQ(BK_EmpresaCnfCria(dir_.c_str(), "LOJA0001", nullptr, false), QX_OK);
  BK_EmpresaCnfNova dados;
  dados.telefone = "1133334444";
  // Without replace the existing file stays, as the empty telephone read back shows.
  EXPECT_EQ(BK_EmpresaCnfCria(dir_.c_str(), "LOJA0001", &dados, false), QX_EEXIST);
  ASSERT_EQ(Read("LOJA0001"), 0);
  EXPECT_EQ(Telephone(), "");

  ASSERT_EQ(BK_EmpresaCnfCria(dir_.c_str(), "LOJA0001", &dados, true), QX_OK);
  ASSERT_EQ(Read("LOJA0001"), 0);
  EXPECT_EQ(Telephone(), "1133334444");

  dados.tipo_documento = 3;
  // Kind 3 is refused while the image is built, before any path or temporary file is made.
  EXPECT_EQ(BK_EmpresaCnfCria(dir_.c_str(), "LOJA0002", &dados, false), QX_EINVAL);
  EXPECT_EQ(BK_EmpresaCnfCria(dir_.c_str(), "LOJA002", nullptr, false), QX_EINVAL);
  // With the folder missing, making the temporary file fails and its QX_ENOENT is returned.
  EXPECT_EQ(BK_EmpresaCnfCria(At("missing").c_str(), "LOJA0003", nullptr, false), QX_ENOENT);

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    names.push_back(entry.path().filename().string());
  }
  // Only the company file remains, so none of the failed creates left a temporary file behind.
  EXPECT_EQ(names, std::vector<std::string>{"LOJA0001.cnf"});
  EXPECT_EQ(std::filesystem::file_size(At("LOJA0001.cnf")), BK_EMPRESACNF_TAMANHO);
}

// ---- the companion estab.ini under data protection ----------------------------------------


class CompanyFileProtectedTest : public CompanyFileTest {
 protected:
  void TearDown() override {
    // Ending protection and removing the protector keeps later tests from running with this test's
    // state.
    BK_VoltageFinaliza();
    QX_ProtectorInstall(nullptr);
    CompanyFileTest::TearDown();
  }
  void StartProtection(int mode) {
    QX_ProtectorInstall(&protection::testing::kPrefixProtectorOps);
    // voltage.ini in the test folder sets the mode; with mode 0, initialisation answers
    // BK_VOLTAGE_DESABILITADO instead of QX_OK.
    Put(At("voltage.ini"), "[Geral]\nHabilita=" + std::to_string(mode) + "\n");
    char message[128];
    ASSERT_EQ(BK_VoltageInicializa("teste", dir_.c_str(), message, sizeof message),
              mode == 0 ? BK_VOLTAGE_DESABILITADO : QX_OK)
        << message;
    ASSERT_EQ(BK_VoltageModo(), mode);
  }
  void EstabIni(const char* code, const std::string& text) {
    // The same folder the reader builds: "empresas/" + code + "/estab.ini".
    const std::string folder = At(std::string("empresas/") + code);
    std::filesystem::create_directories(folder);
    Put(folder + "/estab.ini", text);
  }
};

TEST_F(CompanyFileProtectedTest, ModeTwoRestoresDocumentAndTelephone) {
  StartProtection(2);
  BK_EmpresaCnfNova dados;
  dados.tipo_documento = 1;
  // The new image's document and telephone fields are zero, so the values seen after the read can
  // only come from estab.ini.
  File("EMPRESA1", NewImage(&dados));  // document and telephone fields are zero
  EstabIni("EMPRESA1", "[Dados]\ndoc_estab=P:12345678000195\ntelefone_estab=P:11987654321\n");
  TraceCapture traces;
  ASSERT_EQ(Read("EMPRESA1"), 0);
  EXPECT_EQ(Document(1), "12345678000195");
  EXPECT_EQ(Telephone(), "11987654321");
  EXPECT_TRUE(traces.texts.empty());
}

TEST_F(CompanyFileProtectedTest, ValuesAreCutOrKeptWhenTheyDoNotUnprotect) {
  StartProtection(1);
  BK_EmpresaCnfNova dados;
  dados.documento = "11111111111";
  dados.telefone = "1133334444";
  File("EMPRESA1", NewImage(&dados));
  // The document is cut to 14 characters; the telephone does not unprotect.
  EstabIni("EMPRESA1", "[Dados]\ndoc_estab=P:1234567890123456789\ntelefone_estab=X:1\n");
  TraceCapture traces;
  ASSERT_EQ(Read("EMPRESA1"), 0);
  EXPECT_EQ(Document(0), "12345678901234");
  EXPECT_EQ(Telephone(), "1133334444");
  EXPECT_EQ(traces.texts,
            std::vector<std::string>{"Voltage: Erro '-17' ao acessar texto. - 'QX_EFAULT'"});

  // More than 20 characters do not fit the protector's answer: the file's copy stays.
  EstabIni("EMPRESA1", "[Dados]\ndoc_estab=P:123456789012345678901\n");
  ASSERT_EQ(Read("EMPRESA1"), 0);
  EXPECT_EQ(Document(0), "11111111111");
}

TEST_F(CompanyFileProtectedTest, ModeZeroDoesNotReadEstabIni) {
  StartProtection(0);
  BK_EmpresaCnfNova dados;
  dados.documento = "11111111111";
  File("EMPRESA1", NewImage(&dados));
  EstabIni("EMPRESA1", "[Dados]\ndoc_estab=P:22222222222\n");
  // In mode 0 the read returns right after the file image, before estab.ini is looked for.
  TraceCapture traces;  // an access tried in mode 0 would be traced as refused
  ASSERT_EQ(Read("EMPRESA1"), 0);
  EXPECT_EQ(Document(0), "11111111111");
  EXPECT_TRUE(traces.texts.empty());
}

}  // namespace
