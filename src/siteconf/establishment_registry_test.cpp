/*
 * Checks the establishment registry end to end: the registration order and refusals, the rule-3
 * scramble chain, and reads of every network's place from files built under a temporary root. The
 * fixture writes INI, scrambled and company files under <root>/config and reads them back through
 * LeCodigoEstabelecimentoEm with that root. Its Code helper fills the buffer with '#' first, so a
 * read that leaves the last byte, or on failure the first byte, unwritten fails an expectation on
 * every call.
 */
#include "siteconf/establishment_registry.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/temp_dir_fixture.h"
#include "qxpr/trace.h"
#include "siteconf/company_file.h"

namespace {

namespace fs = std::filesystem;

// Registration only checks that the reader pointer is not null; these descriptors are never read
// through.
QX_RESULT NoReader(const char*, const char*, char*, std::size_t) { return QX_OK; }

TEST(EstabRegistroTest, RegistrationResults) {
  // The 27 codes in ascending order, as in the header's table, one per BK_ESTAB_REDES slot.
  const std::vector<int> expected = {5,   21,  47,  52,  54,  68,  72,  77,  93,
                                     94,  125, 181, 201, 206, 229, 236, 265, 271,
                                     296, 297, 302, 303, 309, 325, 328, 333, 334};
  std::vector<int> codes;
  for (const BK_EstabRede& r : siteconf::RedesConhecidas()) codes.push_back(r.rede);
  EXPECT_EQ(codes, expected);

  siteconf::EstabRegistro registro;
  // Fills the registry to its limit of 27 codes.
  ASSERT_EQ(registro.RegistraTodas(siteconf::RedesConhecidas()), QX_OK);
  EXPECT_EQ(registro.Quantidade(), BK_ESTAB_REDES);
  // Registering again skips every descriptor already present.
  EXPECT_EQ(registro.RegistraTodas(siteconf::RedesConhecidas()), QX_OK);
  EXPECT_EQ(registro.Quantidade(), BK_ESTAB_REDES);

  const BK_EstabRede other{1, &NoReader}, second{5, &NoReader};
  // A duplicate code is refused and the first descriptor is kept, so Busca(5) still gives the
  // entry from RedesConhecidas and not `second`.
  EXPECT_EQ(registro.Registra(&second), QX_EEXIST);
  EXPECT_EQ(registro.Busca(5), &siteconf::RedesConhecidas()[0]);
  // Code 1 is in range and free, but the registry is full, so it is refused with QX_ENOSPC and
  // nothing is stored.
  EXPECT_EQ(registro.Registra(&other), QX_ENOSPC);
  EXPECT_EQ(registro.Busca(1), nullptr);

  siteconf::EstabRegistro fresh;
  // Order matters: 0 is valid and stored, 335 is outside 0..334 and stops RegistraTodas, so 2 is
  // never tried. Hence a count of 1.
  const BK_EstabRede bad[] = {{0, &NoReader}, {335, &NoReader}, {2, &NoReader}};
  EXPECT_EQ(fresh.RegistraTodas(bad), QX_EINVAL);  // stops at the first failure
  EXPECT_EQ(fresh.Quantidade(), 1u);
  EXPECT_EQ(fresh.Busca(2), nullptr);
  const BK_EstabRede negative{-1, &NoReader}, no_reader{3, nullptr};
  EXPECT_EQ(fresh.Registra(&negative), QX_EINVAL);
  EXPECT_EQ(fresh.Registra(&no_reader), QX_EINVAL);
  EXPECT_EQ(fresh.Registra(nullptr), QX_EINVAL);
  EXPECT_EQ(fresh.Busca(335), nullptr);
}

TEST(EstabArquivoTest, ScrambledFileBytes) {
  // Worked out by hand from the chain for the value 272 and "000000000012345".
  const auto bytes = siteconf::MontaArquivoEstab("000000000012345");
  // Each stored byte is the previous stored byte XORed with ((plain ^ 0x2c) + 83) mod 256; for a
  // plain '1' (0x31) that term is 0x1d + 0x53 = 0x70.
  const std::array<std::uint8_t, 18> expected = {0x8f, 0x0f, 0x60, 0x0f, 0x60, 0x0f,
                                                 0x60, 0x0f, 0x60, 0x0f, 0x60, 0x0f,
                                                 0x7f, 0x0e, 0x7c, 0x17, 0x7b, 0x04};
  EXPECT_EQ(bytes, expected);

  // Every byte value from 255 down to 0 in one buffer, so the round trip shows the two chains are
  // inverses over all 256 values, not only over digits.
  std::array<std::uint8_t, 256> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(255 - i);
  auto copy = all;
  siteconf::EmbaralhaArquivoEstab(copy);
  EXPECT_NE(copy, all);
  siteconf::DesembaralhaArquivoEstab(copy);
  EXPECT_EQ(copy, all);
}

class EstablishmentRegistryTest : public qxpr::testing::TempDirTest {
 protected:
  // Every test starts with <root>/config/empresas present.
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(At("config/empresas"));
  }

  // Writes `text` to `name` under <root>/config, making the folders on the way.
  void Config(const std::string& name, const std::string& text) {
    const std::string path = At("config/" + name);
    fs::create_directories(fs::path(path).parent_path());
    Put(path, text);
  }
  void GlobalIni(const std::string& ini, const std::string& company, const std::string& value) {
    Config(ini, "[" + company + "]\ncodigoestabelecimento=" + value + "\n");
  }
  void CompanyIni(const std::string& ini, const std::string& company, const std::string& value) {
    Config("empresas/" + company + "/" + ini, "[geral]\ncodigoestabelecimento=" + value + "\n");
  }
  // Called repeatedly for the same company in CompanyFileNetwork, each case expecting to read its
  // own new slot.
  void CompanyFileSlot5(const char* company, const char* slot5) {
    BK_EmpresaCnfNova dados;
    dados.estabelecimentos[BK_EMPRESACNF_SLOT_REDE] = slot5;
    ASSERT_EQ(BK_EmpresaCnfCria(At("config").c_str(), company, &dados, true), QX_OK);
  }

  // Reads into a buffer of `size` bytes (filled with '#' first); rc_ gets the result.
  std::string Code(int rede, const char* company, std::size_t size = 64) {
    // The '#' fill shows any byte the reader failed to write.
    std::vector<char> buf(size, '#');
    rc_ = siteconf::LeCodigoEstabelecimentoEm(dir_.c_str(), rede, company, buf.data(), size);
    EXPECT_EQ(buf[size - 1], '\0') << rede;
    if (rc_ != QX_OK) {
      EXPECT_EQ(buf[0], '\0') << rede;
    }
    // Safe to read as a C string because the check above requires a NUL at size - 1.
    return buf.data();
  }

  // -1 until the first Code call.
  QX_RESULT rc_ = -1;
};

TEST_F(EstablishmentRegistryTest, EveryIniNetworkReadsItsFile) {
  struct Case {
    int rede;
    const char* ini;
    bool global;
  } cases[] = {
      {21, "banrisul.ini", false},        {47, "sorocred.ini", true},
      {52, "tricard.ini", true},          {68, "banese.ini", true},
      {72, "bigcard.ini", true},          {77, "valecard.ini", true},
      {93, "aura.ini", true},             {94, "cabal.ini", false},
      {125, "visa4.ini", true},           {181, "getnetlac.ini", false},
      {201, "smartnet2.ini", false},      {206, "globalpayments.ini", false},
      {229, "dorn.ini", false},           {265, "stone.ini", false},
      {271, "cardqx.ini", false},         {296, "safra.ini", false},
      {297, "rede_ticket.ini", false},    {302, "pagseguro.ini", false},
      {303, "sipag.ini", false},          {309, "adiq.ini", false},
      {325, "bolt.ini", false},           {328, "caixa.ini", false},
      {333, "afinz.ini", false},          {334, "sicredialianca.ini", false},
  };
  for (const Case& c : cases) {
    // For example, network 21 gets "1021". Four characters fit even visa4's 8-character limit.
    const std::string value = std::to_string(1000 + c.rede);
    if (c.global) {
      GlobalIni(c.ini, "EMPRESA1", value);
    } else {
      CompanyIni(c.ini, "EMPRESA1", value);
    }
    // Codes longer than 8 characters are read by their first 8.
    EXPECT_EQ(Code(c.rede, "EMPRESA1.cnf"), value) << c.rede;
    EXPECT_EQ(rc_, QX_OK) << c.rede;
    // EMPRESA2 has neither a section nor a folder, so the place holds no code.
    EXPECT_EQ(Code(c.rede, "EMPRESA2"), "") << c.rede;
    EXPECT_EQ(rc_, QX_ENODATA) << c.rede;
  }
}

TEST_F(EstablishmentRegistryTest, IniCodesAreCutToTheNetworksLength) {
  // visa4 keeps at most 8 characters and needs 8 + 1 bytes. A 9-byte buffer gets the cut code, and
  // an 8-byte one is refused even though the file holds a code.
  GlobalIni("visa4.ini", "EMPRESA1", "123456789");
  EXPECT_EQ(Code(125, "EMPRESA1", 9), "12345678");
  EXPECT_EQ(rc_, QX_OK);
  EXPECT_EQ(Code(125, "EMPRESA1", 8), "");
  EXPECT_EQ(rc_, QX_EINVAL);

  CompanyIni("stone.ini", "EMPRESA1", std::string(40, '7'));
  // stone's limit is 32, so it needs 33 bytes.
  EXPECT_EQ(Code(265, "EMPRESA1", 33), std::string(32, '7'));
  EXPECT_EQ(Code(265, "EMPRESA1", 32), "");
  EXPECT_EQ(rc_, QX_EINVAL);

  CompanyIni("dorn.ini", "EMPRESA1", std::string(20, '1'));
  // dorn's limit is 15: a 20-character value comes back as 15 characters in the default 64-byte
  // buffer.
  EXPECT_EQ(Code(229, "EMPRESA1"), std::string(15, '1'));
  EXPECT_EQ(Code(229, "EMPRESA1", 15), "");
  EXPECT_EQ(rc_, QX_EINVAL);
}

TEST_F(EstablishmentRegistryTest, CompaniesShareAGlobalIni) {
  // One global file holds several companies. An empty value and a missing key both count as no
  // code. The lower-case "empresa2" below still finds [EMPRESA2].
  Config("sorocred.ini",
         "[EMPRESA1]\ncodigoestabelecimento=111\n[EMPRESA2]\ncodigoestabelecimento=222\n"
         "[EMPRESA3]\ncodigoestabelecimento=\n[EMPRESA4]\noutra=444\n");
  const std::pair<const char*, const char*> cases[] = {
      {"EMPRESA1", "111"}, {"empresa2", "222"}, {"EMPRESA3", ""}, {"EMPRESA4", ""}};
  for (const auto& [company, code] : cases) {
    EXPECT_EQ(Code(47, company), code) << company;
    // QX_OK exactly when a code is expected, since a successful read is never empty.
    EXPECT_EQ(rc_, *code != '\0' ? QX_OK : QX_ENODATA) << company;
  }
}

TEST_F(EstablishmentRegistryTest, ScrambledFileNetworks) {
  const auto pol = siteconf::MontaArquivoEstab("000000000012345");
  Config("EMPRESA1.pol", std::string(pol.begin(), pol.end()));
  // Rule-3 networks need 16 bytes, the 15-character code plus its terminator; 15 bytes are
  // refused.
  EXPECT_EQ(Code(54, "EMPRESA1", 16), "000000000012345");
  EXPECT_EQ(rc_, QX_OK);
  EXPECT_EQ(Code(54, "EMPRESA1", 15), "");
  EXPECT_EQ(rc_, QX_EINVAL);
  EXPECT_EQ(Code(236, "EMPRESA1"), "");  // network 236 reads the .cnd file
  EXPECT_EQ(rc_, QX_ENODATA);

  const auto cnd = siteconf::MontaArquivoEstab("987");
  Config("EMPRESA1.cnd", std::string(cnd.begin(), cnd.end()));
  EXPECT_EQ(Code(236, "EMPRESA1"), "987");

  const std::string whole(pol.begin(), pol.end());
  // 17, 19 and 0 bytes: any length other than 18 is treated as no code.
  const std::string wrong_sizes[] = {whole.substr(0, 17), whole + "x", ""};
  for (const std::string& bytes : wrong_sizes) {
    Config("EMPRESA2.pol", bytes);
    EXPECT_EQ(Code(54, "EMPRESA2"), "") << bytes.size();
    EXPECT_EQ(rc_, QX_ENODATA) << bytes.size();
  }
  // An empty code is stored as an all-NUL field, which reads as empty and therefore as no code.
  const auto empty = siteconf::MontaArquivoEstab("");
  Config("EMPRESA3.pol", std::string(empty.begin(), empty.end()));
  EXPECT_EQ(Code(54, "EMPRESA3"), "");
  EXPECT_EQ(rc_, QX_ENODATA);
}

TEST_F(EstablishmentRegistryTest, CompanyFileNetwork) {
  // Slot 5 holds no code when empty, all spaces or all "0" of any length ("000" too). A leading
  // space next to digits is kept as read.
  const std::pair<const char*, QX_RESULT> cases[] = {
      {"000000000000001", QX_OK},     {"000000000000000", QX_ENODATA},
      {"               ", QX_ENODATA}, {"", QX_ENODATA},
      {"000", QX_ENODATA},             {"12345", QX_OK},
      {" 12345", QX_OK},
  };
  for (const auto& [slot5, expected] : cases) {
    CompanyFileSlot5("EMPRESA1", slot5);
    EXPECT_EQ(Code(5, "EMPRESA1"), expected == QX_OK ? slot5 : "") << "'" << slot5 << "'";
    EXPECT_EQ(rc_, expected) << "'" << slot5 << "'";
  }
  // Rule 4 is not an INI network, so 16 bytes are the least it accepts.
  EXPECT_EQ(Code(5, "EMPRESA1", 15), "");
  EXPECT_EQ(rc_, QX_EINVAL);
  // A missing company file and a company code the company file refuses (four characters) both fail
  // inside BK_EmpresaCnfLer.
  EXPECT_EQ(Code(5, "EMPRESA9"), "");  // no company file
  EXPECT_EQ(rc_, QX_ENOENT);
  EXPECT_EQ(Code(5, "EMP1"), "");  // a code the company file refuses
  EXPECT_EQ(rc_, QX_ENOENT);

  // Without the config folder the result is QX_ENODATA, not QX_ENOENT.
  fs::remove_all(At("config"));
  EXPECT_EQ(Code(5, "EMPRESA1"), "");
  EXPECT_EQ(rc_, QX_ENODATA);
}

TEST_F(EstablishmentRegistryTest, RefusedRequests) {
  GlobalIni("sorocred.ini", "EMPRESA1", "111");
  // 1 is in range but has no descriptor; the others are outside 0..334.
  for (int rede : {1, 0, 335, -1, 1000}) {
    EXPECT_EQ(Code(rede, "EMPRESA1"), "") << rede;
    EXPECT_EQ(rc_, QX_EINVAL) << rede;
  }
  EXPECT_EQ(Code(47, nullptr), "");
  EXPECT_EQ(rc_, QX_EINVAL);
  EXPECT_EQ(siteconf::LeCodigoEstabelecimentoEm(dir_.c_str(), 47, "EMPRESA1", nullptr, 16),
            QX_EFAULT);
  EXPECT_EQ(BK_LeCodigoEstabelecimento(47, "EMPRESA1", nullptr, 16), QX_EFAULT);
  // With size 0 there is no byte to terminate, and the single char must stay untouched.
  char one = '#';
  EXPECT_EQ(BK_LeCodigoEstabelecimento(47, "EMPRESA1", &one, 0), QX_EINVAL);
  EXPECT_EQ(one, '#');
  char buf[16];
  // Refused before anything is written, so the uninitialised buffer is not read afterwards.
  EXPECT_EQ(BK_LeCodigoEstabelecimento(1, "EMPRESA1", buf, sizeof buf), QX_EINVAL);
}

// Collects the messages of trace records of category "biblkovra/csit" while it lives.
struct TraceCapture : QX_TRACESINK {
  // Registers itself as the trace sink for its lifetime; the destructor registers null.
  TraceCapture() : QX_TRACESINK{&Capture} { QX_TraceRegisterSink(this); }
  ~TraceCapture() { QX_TraceRegisterSink(nullptr); }
  static QX_RESULT Capture(const QX_TRACEMSG* record, QX_TRACESINK* sink) {
    // Keeps only records of this category, so traces from elsewhere do not break the exact
    // comparison below.
    if (std::string_view(record->category) == "biblkovra/csit") {
      static_cast<TraceCapture*>(sink)->texts.emplace_back(record->message);
    }
    return QX_OK;
  }
  std::vector<std::string> texts;
};

TEST_F(EstablishmentRegistryTest, OverlongPathIsTracedAndUsedCut) {
  // The root alone is over 250 characters, so building any file path from it overflows.
  const std::string root = dir_ + "/" + std::string(250, 'r');
  char buf[16];
  // One network for each rule (1, 2, 3, 4). Each gets a fresh capture and must trace exactly one
  // overflow and then find no code.
  for (int rede : {47, 94, 54, 5}) {
    TraceCapture traces;
    EXPECT_EQ(siteconf::LeCodigoEstabelecimentoEm(root.c_str(), rede, "EMPRESA1", buf, 16),
              QX_ENODATA)
        << rede;
    EXPECT_EQ(traces.texts, std::vector<std::string>{"sprintf overflow"}) << rede;
  }
}

}  // namespace

// The company's folder and file are found in any case of their names and of the code given;
// two spellings without the exact one are an error, never a guess.
TEST_F(EstablishmentRegistryTest, NamesInAnyCaseAreOneCompany) {
  struct Case {
    const char* what;
    // File i holds the code "C" followed by i, so the result shows which spelling was read.
    std::vector<std::string> files;  // under config/, each holding the code its index names
    const char* company;
    QX_RESULT rc;
    const char* code;
  };
  // An exact spelling wins over case variants. Two variants without the exact one give QX_ENOTUNIQ
  // and an empty code.
  const Case cases[] = {
      {"exact", {"empresas/LOJA0003/dorn.ini"}, "LOJA0003", QX_OK, "C0"},
      {"code in lower case", {"empresas/LOJA0003/dorn.ini"}, "loja0003", QX_OK, "C0"},
      {"folder in lower case", {"empresas/loja0003/dorn.ini"}, "LOJA0003", QX_OK, "C0"},
      {"file in mixed case", {"empresas/LOJA0003/Dorn.ini"}, "Loja0003", QX_OK, "C0"},
      {"exact file wins", {"empresas/LOJA0003/Dorn.ini", "empresas/LOJA0003/dorn.ini"}, "LOJA0003",
       QX_OK, "C1"},
      {"two files, none exact", {"empresas/LOJA0003/Dorn.ini", "empresas/LOJA0003/DORN.INI"},
       "LOJA0003", QX_ENOTUNIQ, ""},
      {"two folders, none exact", {"empresas/loja0003/dorn.ini", "empresas/Loja0003/dorn.ini"},
       "LOJA0003", QX_ENOTUNIQ, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared per case so files of an earlier case cannot match.
    fs::remove_all(At("config"));
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      Config(c.files[i], "[geral]\ncodigoestabelecimento=C" + std::to_string(i) + "\n");
    }
    EXPECT_EQ(Code(229, c.company), c.code);
    EXPECT_EQ(rc_, c.rc);
  }
  // The binary file and the company file likewise.
  fs::remove_all(At("config"));
  fs::create_directories(At("config"));
  const auto bytes = siteconf::MontaArquivoEstab("000000000012345");
  // Written under a lower-case name with a mixed-case extension and read for the upper-case code.
  std::ofstream(At("config/loja0003.Pol"), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  EXPECT_EQ(Code(54, "LOJA0003"), "000000000012345");
  // Creating from a lower-case code still yields the upper-case file name, which a mixed-case code
  // then reads.
  CompanyFileSlot5("loja0003", "000000000054321");
  EXPECT_TRUE(fs::exists(At("config/LOJA0003.cnf")));
  EXPECT_EQ(Code(5, "Loja0003"), "000000000054321");
}
