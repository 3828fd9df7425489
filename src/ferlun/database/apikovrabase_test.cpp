/*
 * Tests Apikovrabase against the keyed SQLite library inside a temporary installation root. The
 * fixture builds that root with the library and a config file holding the CNPJ, then hands the
 * class a date source that reads the fixture's dia_, so a test moves the calendar by changing one
 * field. Most tests call InitDatabase first, act only through the public API, and then check raw
 * rows with Linhas on the class's own open connection. Other tests check the bytes of the file,
 * the output of the kovctl tool, or the event-log file that SetHash writes to.
 */
#include "ferlun/database/apikovrabase.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferlun/database/hash_dados.h"
#include "ferlun/database/instalacao_kovrabase.h"
#include "ferlun/database/mk_sqlite_erro.h"
#include "ferlun/database/sqlite_teste_fixture.h"
#include "ferlun/host/arquivo_eventos_fixture.h"

namespace ferlun {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

// The fixed "today". SetEstadoUser and the reset counters render it as "01/03/2026".
constexpr sys_days kHoje{std::chrono::year{2026} / 3 / 1};
// InitDatabase formats the digits written at SetUp into this form: 11222333000181 becomes
// 11.222.333/0001-81.
constexpr char kCnpj[] = "11.222.333/0001-81";

// A value of a column as text (null: "<null>").
std::string Texto(const TMkSqlValue& v) {
  // Strings pass through unchanged, and both integer widths print as decimals, so every column
  // compares as text in the expected tables.
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int32_t>(&v)) return std::to_string(*i);
  if (const auto* l = std::get_if<std::int64_t>(&v)) return std::to_string(*l);
  return "<null>";
}

// An installation root holding the keyed SQLite library where the package looks for it, and a
// CNPJ; its event-log entries go to a file of its own.
class KovrabaseTest : public testing::ArquivoEventosTest {
 protected:
  void SetUp() override {
    ArquivoEventosTest::SetUp();
    // Puts the keyed library where the package looks for it. Without it the api built below has
    // nothing to bind.
    ASSERT_TRUE(teste::PreparaRaizComSqlite(dir_, KOVSQLITE3));
    // InitDatabase reads CnpjKovra from this file. The test at 263 checks that it comes out
    // formatted.
    Put(At("config/kovracfg.ini"), "[Config]\nCnpjKovra=11222333000181\n");
    api_ = std::make_shared<TMksqlite3Api>(dir_);
    base_ = std::make_unique<Apikovrabase>(
        api_, [](int n) { return "m" + std::to_string(n) + ":"; }, [this] { return dia_; });
    base_->SetPathRaiz(dir_);
  }
  void TearDown() override {
    // Destroys the object under test, and with it its connection, before the parent fixture's
    // TearDown runs.
    base_.reset();
    ArquivoEventosTest::TearDown();
  }

  std::string Db() const { return ArquivoKovrabase(dir_).string(); }

  // The rows of `sql` on the package's connection, each column as text.
  std::vector<std::vector<std::string>> Linhas(const std::string& sql) {
    std::vector<std::vector<std::string>> linhas;
    // Runs on the class's own connection, so the query sees the keyed database exactly as the
    // class has it open, with no second key needed.
    const IMkSqlStmtPtr q = base_->db().exec(sql);
    for (; !q->get_eof(); q->next()) {
      std::vector<std::string> linha;
      for (int i = 0; i < q->fieldCount(); ++i) linha.push_back(Texto(q->get_value(i)));
      linhas.push_back(linha);
    }
    return linhas;
  }

  // The event log of this root. FailedHashWriteIsLoggedAndReported removes it between cases, so
  // each read shows only fresh entries.
  std::string Eventos() const { return Read(At("eventos.log")); }

  std::shared_ptr<TMksqlite3Api> api_;
  std::unique_ptr<Apikovrabase> base_;
  sys_days dia_ = kHoje;
};

TEST_F(KovrabaseTest, CreatesAKeyedDatabaseWithTheSchema) {
  ASSERT_TRUE(base_->InitDatabase());
  EXPECT_EQ(base_->CnpjKovra(), kCnpj);
  // Tables are ordered by rowid, so this also pins the order in which the schema creates them.
  EXPECT_EQ(Linhas("SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid"),
            (std::vector<std::vector<std::string>>{
                {"TipoConfig"}, {"Rede"}, {"Hash"}, {"HashExtra"}, {"Usuario"}, {"Controle"}}));
  // The seeded ids do not follow the TTipoCfg order: estabelecimento is 1 but tpCfgMultiBand comes
  // first in the enum. This is why IdTipo must look each kind up by name.
  EXPECT_EQ(Linhas("SELECT id_tipoconfig, nome FROM TipoConfig ORDER BY 1"),
            (std::vector<std::vector<std::string>>{
                {"1", "estabelecimento"}, {"2", "multibandeira"}, {"3", "extra"}}));
  EXPECT_EQ(Linhas("PRAGMA journal_mode"), (std::vector<std::vector<std::string>>{{"wal"}}));
  EXPECT_EQ(Linhas("PRAGMA foreign_keys"), (std::vector<std::vector<std::string>>{{"1"}}));
  ASSERT_TRUE(base_->SetHash("abcd1234", 229, TTipoCfg::tpCfgEstab, std::string(32, 'A')));
  base_->CloseDatabase();

  const std::string bytes = Read(Db());
  ASSERT_GE(bytes.size(), 100u);
  // A plain SQLite file begins with the 16-byte string "SQLite format 3" plus its terminator.
  // Differing here shows the file is keyed.
  EXPECT_NE(std::memcmp(bytes.data(), "SQLite format 3", 16), 0);
  EXPECT_EQ(static_cast<unsigned char>(bytes[20]), 96u);
  // The upper-cased company written above must not appear as readable text anywhere in the file.
  EXPECT_EQ(bytes.find("ABCD1234"), std::string::npos);

  // Opened again, the stored rows are there; opening twice is harmless.
  ASSERT_TRUE(base_->InitDatabase());
  // A second InitDatabase on an open database closes it first and opens again, still succeeding.
  ASSERT_TRUE(base_->InitDatabase());
  EXPECT_EQ(base_->GetHash("ABCD1234", 229, TTipoCfg::tpCfgEstab), std::string(32, 'A'));
}

// A file the package's key does not open is left exactly as it was and the database stays
// closed.
// Runs kovctl with `argumentos`; returns its exit status and, in `saida`, what it printed.
int Kovctl(const std::string& argumentos, std::string& saida) {
  saida.clear();
  // "2>&1" merges stderr into the captured text, so a failing command's message shows up in the
  // assertion output.
  FILE* p = ::popen((std::string(KOVCTL) + " " + argumentos + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  std::array<char, 4096> buf;
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) {
    saida.append(buf.data(), n);
  }
  const int status = ::pclose(p);
  // A command that did not exit normally, like a failed popen, answers -1, which no expected
  // status matches.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(KovrabaseTest, OperatorToolReadsWhatThePackageWrote) {
  ASSERT_TRUE(base_->InitDatabase());
  ASSERT_TRUE(base_->SetHash("abcd1234", 229, TTipoCfg::tpCfgEstab, std::string(32, 'A')));
  ASSERT_TRUE(base_->SetHash("abcd1234", 229, TTipoCfg::tpCfgExtra, std::string(32, 'B'), "x"));
  ASSERT_TRUE(base_->SetRede(229, "Dorn"));
  base_->SetChaveUser("joao", "SEGREDO0123456789", 1);
  base_->CloseDatabase();

  std::string saida;
  // With --kovrabase the tool opens the file with the package's key. Without it (the next check)
  // the command must fail, which confirms the file is keyed.
  ASSERT_EQ(Kovctl("sqlcrip info " + Db() + " --kovrabase", saida), 0) << saida;
  EXPECT_NE(saida.find("encrypted:   yes"), std::string::npos) << saida;
  EXPECT_NE(saida.find("integrity:   ok"), std::string::npos) << saida;
  EXPECT_NE(Kovctl("sqlcrip info " + Db(), saida), 0) << saida;

  ASSERT_EQ(Kovctl("kovrabase hashes " + dir_, saida), 0) << saida;
  // The hash listing is tab-separated: company, network, kind id, kind name, hash. Kind 1 is
  // estabelecimento per the seeding checked at 267.
  EXPECT_NE(saida.find("ABCD1234\t229\t1\testabelecimento\t" + std::string(32, 'A')),
            std::string::npos)
      << saida;
  // Extra hashes are listed by their id_extra ("x") in place of the kind.
  EXPECT_NE(saida.find("ABCD1234\t229\tx\t" + std::string(32, 'B')), std::string::npos)
      << saida;
  // The user key stored by SetChaveUser must never be printed by the hash listing.
  EXPECT_EQ(saida.find("SEGREDO"), std::string::npos);
  ASSERT_EQ(Kovctl("kovrabase redes " + dir_, saida), 0) << saida;
  EXPECT_NE(saida.find("229\tDorn"), std::string::npos) << saida;
}

TEST_F(KovrabaseTest, FileThatDoesNotOpenWithTheKeyIsLeftAlone) {
  // The directory has to exist before each case writes its file, since InitDatabase has not yet
  // run and so has not created it.
  std::filesystem::create_directories(ArquivoKovrabase(dir_).parent_path());
  struct Caso {
    const char* nome;
    std::function<void()> prepara;
  };
  const Caso casos[] = {
      {"another key",
       [&] {
         TMkSqlite outro(api_, Db());
         outro.open();
         // 13 is the length of the other key text. The resulting file is valid SQLite, but only
         // under that key.
         ASSERT_EQ(outro.key("outra chave!!", 13), 0);
         outro.execCmd("CREATE TABLE t(x); INSERT INTO t VALUES(1);");
         outro.close();
       }},
      {"plain",
       [&] {
         TMkSqlite plano(api_, Db());
         plano.open();
         plano.execCmd("CREATE TABLE t(x); INSERT INTO t VALUES(1);");
         plano.close();
       }},
      {"damaged", [&] {
         std::string lixo(8192, '\0');
         for (std::size_t i = 0; i < lixo.size(); ++i) lixo[i] = static_cast<char>(i * 131 + 7);
         Put(Db(), lixo);
       }},
  };
  for (const Caso& c : casos) {
    // Each case starts without a file, so no case builds on the previous one's bytes.
    std::filesystem::remove(Db());
    c.prepara();
    const std::string antes = Read(Db());
    ASSERT_FALSE(antes.empty()) << c.nome;
    EXPECT_FALSE(base_->InitDatabase()) << c.nome;
    EXPECT_FALSE(base_->Aberto()) << c.nome;
    EXPECT_EQ(Read(Db()), antes) << c.nome;
    // No -wal file shows that the failed open never switched the file to WAL mode.
    EXPECT_FALSE(std::filesystem::exists(Db() + "-wal")) << c.nome;
    EXPECT_EQ(base_->GetHash("ABCD1234", 229, TTipoCfg::tpCfgEstab), "") << c.nome;
  }
}

TEST_F(KovrabaseTest, EveryOperationAnswersEmptyWhileClosed) {
  std::string chave = "x";
  std::string data;
  int n = 7;
  EXPECT_FALSE(base_->Aberto());
  EXPECT_FALSE(base_->VerificaExisteTabelaUsuario());
  EXPECT_EQ(base_->GetHash("ABCD1234", 229, TTipoCfg::tpCfgEstab), "");
  EXPECT_EQ(base_->GetHash("ABCD1234", 229, TTipoCfg::tpCfgExtra, "id"), "");
  EXPECT_TRUE(base_->GetAllHash(229, TTipoCfg::tpCfgEstab).empty());
  EXPECT_FALSE(base_->SetHash("ABCD1234", 229, TTipoCfg::tpCfgEstab, "AA"));
  EXPECT_FALSE(base_->SetHash("ABCD1234", 229, TTipoCfg::tpCfgExtra, "AA", "id"));
  EXPECT_FALSE(base_->GetRede(229));
  EXPECT_FALSE(base_->SetRede(229, "Dorn"));
  EXPECT_FALSE(base_->LeUsuario("joao", "").has_value());
  EXPECT_FALSE(base_->ExistsUser("joao"));
  EXPECT_FALSE(base_->GetChaveUser("joao", chave, n));
  EXPECT_EQ(base_->GetEstadoUser("joao", ""), 0);
  EXPECT_EQ(base_->GetCnpjUser("joao"), "");
  EXPECT_FALSE(base_->GetDadosResetUser("joao", data, n));
  base_->SetCnpjUser("joao");
  base_->SetChaveUser("joao", "k", 1);
  base_->SetCountUser("joao", 1);
  base_->SetEstadoUser("joao", 1);
  base_->ResetChaveUser("joao");
  base_->UpdateNumResetUser("joao");
  base_->RemoveTabelaUsuarioAntiga();
  // Operations on a closed database create nothing, not even the database file.
  EXPECT_FALSE(std::filesystem::exists(Db()));
}

TEST_F(KovrabaseTest, HashesStoredUpperCasedFoundAndDeleted) {
  ASSERT_TRUE(base_->InitDatabase());
  const std::string h1(32, '1');
  const std::string h2(32, '2');
  ASSERT_TRUE(base_->SetHash("abcd1234", 229, TTipoCfg::tpCfgEstab, h1));
  EXPECT_EQ(Linhas("SELECT empresa, rede, id_tipoconfig, hash FROM Hash"),
            (std::vector<std::vector<std::string>>{{"ABCD1234", "229", "1", h1}}));
  EXPECT_EQ(base_->GetHash("abcd1234", 229, TTipoCfg::tpCfgEstab), h1);
  // The id form with a kind other than tpCfgExtra ignores the id and reads the plain Hash table.
  EXPECT_EQ(base_->GetHash("ABCD1234", 229, TTipoCfg::tpCfgEstab, "ignored"), h1);
  EXPECT_EQ(base_->GetHash("ABCD1234", 229, TTipoCfg::tpCfgMultiBand), "");
  EXPECT_EQ(base_->GetHash("ABCD1234", 230, TTipoCfg::tpCfgEstab), "");

  // Any case of the company reaches the same row, because it is upper-cased on write. h2 therefore
  // replaces h1 instead of adding a row, and the list at 412 holds 2 entries.
  ASSERT_TRUE(base_->SetHash("Abcd1234", 229, TTipoCfg::tpCfgEstab, h2));
  ASSERT_TRUE(base_->SetHash("EFGH5678", 229, TTipoCfg::tpCfgEstab, h1));
  const std::vector<std::string> lista = base_->GetAllHash(229, TTipoCfg::tpCfgEstab);
  EXPECT_EQ(lista.size(), 2u);
  EXPECT_EQ(Apikovrabase::GetHash("abcd1234", lista), h2);
  EXPECT_EQ(Apikovrabase::GetHash("EFGH5678", lista), h1);
  EXPECT_EQ(Apikovrabase::GetHash("IJKL9012", lista), "");

  // An empty hash deletes the row, leaving the other company's row in place.
  ASSERT_TRUE(base_->SetHash("abcd1234", 229, TTipoCfg::tpCfgEstab, ""));
  EXPECT_EQ(base_->GetHash("ABCD1234", 229, TTipoCfg::tpCfgEstab), "");
  EXPECT_EQ(base_->GetHash("EFGH5678", 229, TTipoCfg::tpCfgEstab), h1);

  // Extra hashes: one row per id, updated in place, deleted by an empty hash.
  ASSERT_TRUE(base_->SetHash("abcd1234", 229, TTipoCfg::tpCfgExtra, h1, "tef.ini"));
  ASSERT_TRUE(base_->SetHash("abcd1234", 229, TTipoCfg::tpCfgExtra, h2, "tef.ini"));
  // "*" given explicitly is stored as an ordinary id, next to tef.ini.
  ASSERT_TRUE(base_->SetHash("abcd1234", 229, TTipoCfg::tpCfgExtra, h1, "*"));
  EXPECT_EQ(Linhas("SELECT empresa, id_extra, hash FROM HashExtra ORDER BY id_extra"),
            (std::vector<std::vector<std::string>>{{"ABCD1234", "*", h1},
                                                   {"ABCD1234", "tef.ini", h2}}));
  EXPECT_EQ(base_->GetHash("abcd1234", 229, TTipoCfg::tpCfgExtra, "tef.ini"), h2);
  ASSERT_TRUE(base_->SetHash("abcd1234", 229, TTipoCfg::tpCfgExtra, "", "tef.ini"));
  // An empty id deletes the row of id "*", then stores the hash under the empty id.
  ASSERT_TRUE(base_->SetHash("abcd1234", 229, TTipoCfg::tpCfgExtra, h2, ""));
  // Trace of 431: the empty id first deletes the "*" row holding h1. The update of the "" row then
  // changes nothing, so h2 is inserted under "". tef.ini was already deleted at 429, which leaves
  // one row.
  EXPECT_EQ(Linhas("SELECT empresa, id_extra, hash FROM HashExtra"),
            (std::vector<std::vector<std::string>>{{"ABCD1234", "", h2}}));
  EXPECT_EQ(base_->GetHash("abcd1234", 229, TTipoCfg::tpCfgExtra, ""), h2);
  ASSERT_TRUE(base_->SetHash("abcd1234", 229, TTipoCfg::tpCfgExtra, h1, ""));
  EXPECT_EQ(base_->GetHash("abcd1234", 229, TTipoCfg::tpCfgExtra, ""), h1);
  // An empty id and an empty hash delete the row of id "*" alone.
  ASSERT_TRUE(base_->SetHash("abcd1234", 229, TTipoCfg::tpCfgExtra, h1, "*"));
  ASSERT_TRUE(base_->SetHash("abcd1234", 229, TTipoCfg::tpCfgExtra, "", ""));
  // Trace of 439: the empty id deletes "*" again. An empty hash with an empty id then does nothing
  // more, so the "" row still holds h1 from 435.
  EXPECT_EQ(Linhas("SELECT empresa, id_extra, hash FROM HashExtra"),
            (std::vector<std::vector<std::string>>{{"ABCD1234", "", h1}}));
  // Deleting an id that has no row still answers true.
  ASSERT_TRUE(base_->SetHash("abcd1234", 229, TTipoCfg::tpCfgExtra, "", "tef.ini"));
  // Cleared with raw SQL, so the next check proves the MultiBand write does not touch HashExtra.
  base_->db().execCmd("DELETE FROM HashExtra;");
  EXPECT_TRUE(Linhas("SELECT * FROM HashExtra").empty());
  // Another kind with an id goes to the plain table.
  ASSERT_TRUE(base_->SetHash("abcd1234", 229, TTipoCfg::tpCfgMultiBand, h2, "tef.ini"));
  EXPECT_EQ(base_->GetHash("ABCD1234", 229, TTipoCfg::tpCfgMultiBand), h2);
}

// Quotes, percent signs and values equal to a column name are data: stored as given and found
// only as themselves.
TEST_F(KovrabaseTest, ValuesAreDataNeverSql) {
  ASSERT_TRUE(base_->InitDatabase());
  const std::string outro(32, 'F');
  ASSERT_TRUE(base_->SetHash("ABCD1234", 229, TTipoCfg::tpCfgEstab, outro));
  ASSERT_TRUE(base_->SetHash("ABCD1234", 229, TTipoCfg::tpCfgExtra, outro, "tef.ini"));
  base_->SetChaveUser("maria", "k", 1);
  // The list mixes column names, quotes, a percent sign and SQL-like text. Spliced into SQL text,
  // any of these would change which rows match.
  const char* valores[] = {"empresa", "hash", "id_extra", "Nome", "login", "cnpj",
                           "a\"b",    "it's", "50%",      "\"",   "' OR 1=1 --"};
  for (const char* v : valores) {
    // A different MD5 per value, so each value's stored hash can be told apart from the others'
    // and from outro.
    const std::string esperado = ObtemHashMD5(v);
    // If "empresa" were compared as a column instead of as data, it would match the ABCD1234 row
    // and return outro. Here it must find nothing.
    EXPECT_EQ(base_->GetHash(v, 229, TTipoCfg::tpCfgEstab), "") << v;
    EXPECT_EQ(base_->GetHash("ABCD1234", 229, TTipoCfg::tpCfgExtra, v), "") << v;
    EXPECT_EQ(base_->GetCnpjUser(v), "") << v;
    EXPECT_FALSE(base_->ExistsUser(v)) << v;

    ASSERT_TRUE(base_->SetHash(v, 229, TTipoCfg::tpCfgEstab, esperado)) << v;
    ASSERT_TRUE(base_->SetHash("ABCD1234", 229, TTipoCfg::tpCfgExtra, esperado, v)) << v;
    // The value serves as both login and key. The GetChaveUser read-back then shows that both were
    // stored verbatim.
    base_->SetChaveUser(v, v, 3);
    EXPECT_EQ(base_->GetHash(v, 229, TTipoCfg::tpCfgEstab), esperado) << v;
    EXPECT_EQ(base_->GetHash("ABCD1234", 229, TTipoCfg::tpCfgExtra, v), esperado) << v;
    std::string chave;
    int contador = 0;
    ASSERT_TRUE(base_->GetChaveUser(v, chave, contador)) << v;
    EXPECT_EQ(chave, v);
    EXPECT_EQ(base_->GetCnpjUser(v), kCnpj) << v;
    // The network code comes from the value's length: "hash" and "cnpj" are both 4 long and get
    // 1000+4*37=1148. SetRede then answers false for the second one, so GetRede confirms that the
    // code is listed.
    ASSERT_TRUE(base_->SetRede(1000 + static_cast<int>(std::strlen(v)) * 37, v) ||
                base_->GetRede(1000 + static_cast<int>(std::strlen(v)) * 37));
  }
  // The rows of the other company and user are untouched.
  EXPECT_EQ(base_->GetHash("ABCD1234", 229, TTipoCfg::tpCfgEstab), outro);
  EXPECT_EQ(base_->GetHash("ABCD1234", 229, TTipoCfg::tpCfgExtra, "tef.ini"), outro);
  EXPECT_EQ(Linhas("SELECT chave FROM Usuario WHERE login='maria'"),
            (std::vector<std::vector<std::string>>{{"k"}}));
  // "it's" was upper-cased to IT'S on write. The quote is doubled only inside this hand-written
  // literal.
  EXPECT_EQ(Linhas("SELECT COUNT(1) FROM Hash WHERE empresa='IT''S'"),
            (std::vector<std::vector<std::string>>{{"1"}}));
}

// A write that cannot run is logged and answered with false.
TEST_F(KovrabaseTest, FailedHashWriteIsLoggedAndReported) {
  ASSERT_TRUE(base_->InitDatabase());
  const std::string h(32, 'A');
  ASSERT_TRUE(base_->SetHash("ABCD1234", 229, TTipoCfg::tpCfgEstab, h));
  ASSERT_TRUE(base_->SetHash("ABCD1234", 229, TTipoCfg::tpCfgExtra, h, "tef.ini"));
  struct Caso {
    const char* nome;
    // The trigger clause that makes this case's statement abort.
    const char* gatilho;  // makes the statement refuse
    std::function<bool()> grava;
    // The log text expected for this case.
    const char* texto;
  };
  const Caso casos[] = {
      {"update", "BEFORE UPDATE ON Hash",
       [&] { return base_->SetHash("ABCD1234", 229, TTipoCfg::tpCfgEstab, h); },
       "Erro na gravacao do hash"},
      {"insert", "BEFORE INSERT ON Hash",
       [&] { return base_->SetHash("EFGH5678", 229, TTipoCfg::tpCfgEstab, h); },
       "Erro na gravacao do hash"},
      {"delete", "BEFORE DELETE ON Hash",
       [&] { return base_->SetHash("ABCD1234", 229, TTipoCfg::tpCfgEstab, ""); },
       "Erro na gravacao do hash"},
      {"extra update", "BEFORE UPDATE ON HashExtra",
       [&] { return base_->SetHash("ABCD1234", 229, TTipoCfg::tpCfgExtra, h, "tef.ini"); },
       "Erro na atualização do hash"},
      {"extra insert", "BEFORE INSERT ON HashExtra",
       [&] { return base_->SetHash("ABCD1234", 229, TTipoCfg::tpCfgExtra, h, "novo"); },
       "Erro na gravacao do hash"},
  };
  for (const Caso& c : casos) {
    // RAISE(ABORT) inside a BEFORE trigger makes exactly the chosen kind of statement on the
    // chosen table fail, while the others run.
    base_->db().execCmd(std::string("CREATE TRIGGER recusa ") + c.gatilho +
                        " BEGIN SELECT RAISE(ABORT, 'recusado'); END;");
    std::filesystem::remove(At("eventos.log"));
    EXPECT_FALSE(c.grava()) << c.nome;
    const std::string eventos = Eventos();
    EXPECT_NE(eventos.find(c.texto), std::string::npos) << c.nome << ": " << eventos;
    EXPECT_NE(eventos.find("user.warning"), std::string::npos) << c.nome;
    EXPECT_NE(eventos.find("ConfigApi"), std::string::npos) << c.nome;
    EXPECT_NE(eventos.find("SetHash"), std::string::npos) << c.nome;
    // Dropped so the next case can create its own trigger under the same name, and so earlier
    // statements run again.
    base_->db().execCmd("DROP TRIGGER recusa;");
  }
  // The refused writes changed nothing: the existing row keeps its hash, and neither refused
  // insert left a row.
  EXPECT_EQ(base_->GetHash("ABCD1234", 229, TTipoCfg::tpCfgEstab), h);
  EXPECT_EQ(base_->GetHash("ABCD1234", 229, TTipoCfg::tpCfgExtra, "novo"), "");
  EXPECT_EQ(base_->GetHash("EFGH5678", 229, TTipoCfg::tpCfgEstab), "");
}

TEST_F(KovrabaseTest, NetworksListedOnce) {
  ASSERT_TRUE(base_->InitDatabase());
  EXPECT_FALSE(base_->GetRede(229));
  EXPECT_TRUE(base_->SetRede(229, "Dorn"));
  // The second SetRede answers false and keeps the first name, as the row check below shows.
  EXPECT_FALSE(base_->SetRede(229, "Outro"));
  EXPECT_TRUE(base_->GetRede(229));
  EXPECT_EQ(Linhas("SELECT cod_if, nome FROM Rede"),
            (std::vector<std::vector<std::string>>{{"229", "Dorn"}}));
}

TEST_F(KovrabaseTest, UsersKeyCounterStateAndResets) {
  ASSERT_TRUE(base_->InitDatabase());
  std::string chave;
  int contador = -1;
  EXPECT_FALSE(base_->ExistsUser("joao"));
  // A missing user still answers true. The -1 given in contador is overwritten with 0.
  ASSERT_TRUE(base_->GetChaveUser("joao", chave, contador));
  EXPECT_EQ(chave, "");
  EXPECT_EQ(contador, 0);

  base_->SetChaveUser("joao", "ABCDEF0123456789", 5);
  EXPECT_TRUE(base_->ExistsUser("joao"));
  base_->SetCountUser("joao", 6);
  ASSERT_TRUE(base_->GetChaveUser("joao", chave, contador));
  EXPECT_EQ(chave, "ABCDEF0123456789");
  EXPECT_EQ(contador, 6);
  base_->SetEstadoUser("joao", 2);
  EXPECT_EQ(base_->GetEstadoUser("joao", kCnpj), 2);
  EXPECT_EQ(base_->GetEstadoUser("joao", ""), 2);
  // State is scoped by CNPJ, so a CNPJ with no row answers 0.
  EXPECT_EQ(base_->GetEstadoUser("joao", "99.999.999/9999-99"), 0);
  // The state date is today's date rendered as day/month/year.
  EXPECT_EQ(base_->LeUsuario("joao", "")->data_estado, "01/03/2026");

  // Resets: twice the same day counts 2; the next day starts again at 1.
  base_->UpdateNumResetUser("joao");
  // The first call sets the reset date to today with number 1. The second call finds today stored
  // and raises it to 2.
  base_->UpdateNumResetUser("joao");
  EXPECT_EQ(base_->LeUsuario("joao", kCnpj)->num_reset_dia, 2);
  dia_ += days{1};
  // On the next day the stored date is no longer today, so the count restarts at 1 with the new
  // date.
  base_->UpdateNumResetUser("joao");
  std::optional<TAuthUsuario> u = base_->LeUsuario("joao", kCnpj);
  EXPECT_EQ(u->num_reset_dia, 1);
  EXPECT_EQ(u->data_reset, "02/03/2026");

  base_->ResetChaveUser("joao");
  u = base_->LeUsuario("joao", kCnpj);
  EXPECT_EQ(u->chave, "");
  EXPECT_EQ(u->contador, 0);
  EXPECT_EQ(u->cod_estado, 0);
  // ResetChaveUser records a reset on the same day as 571, so the number goes from 1 to 2.
  EXPECT_EQ(u->num_reset_dia, 2);

  // A user missing is created by the reset count.
  base_->UpdateNumResetUser("ana");
  u = base_->LeUsuario("ana", kCnpj);
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->num_reset_dia, 1);
  EXPECT_EQ(u->chave, "");

  // A user of another installation's CNPJ is moved to this one.
  base_->db().execCmd("UPDATE Usuario SET cnpj='99.999.999/9999-99' WHERE login='ana';");
  // ExistsUser is scoped by CnpjKovra, so ana is not found. GetCnpjUser ignores the CNPJ and still
  // shows the row.
  EXPECT_FALSE(base_->ExistsUser("ana"));
  EXPECT_EQ(base_->GetCnpjUser("ana"), "99.999.999/9999-99");
  base_->SetCnpjUser("ana");
  EXPECT_TRUE(base_->ExistsUser("ana"));
}

TEST_F(KovrabaseTest, OlderUserTableIsDroppedCurrentOneKept) {
  ASSERT_TRUE(base_->InitDatabase());
  // A seven-column Usuario with one row. After reopening, InitDatabase drops it for the
  // eight-column layout, and the row is lost (607).
  base_->db().execCmd(
      "DROP TABLE Usuario; CREATE TABLE Usuario (cnpj, login, chave, contador, cod_estado, "
      "data_estado, data_reset); INSERT INTO Usuario VALUES('c','l','k',0,0,NULL,NULL);");
  base_->CloseDatabase();
  ASSERT_TRUE(base_->InitDatabase());
  EXPECT_TRUE(base_->VerificaExisteTabelaUsuario());
  EXPECT_EQ(base_->db().exec("SELECT * FROM Usuario")->fieldCount(), 8);
  EXPECT_TRUE(Linhas("SELECT * FROM Usuario").empty());

  base_->SetChaveUser("joao", "k", 1);
  base_->CloseDatabase();
  ASSERT_TRUE(base_->InitDatabase());
  // A table already in the current layout is kept across a reopen, with its rows.
  EXPECT_TRUE(base_->ExistsUser("joao"));
}

TEST_F(KovrabaseTest, ResetSequenceUnderTheRoot) {
  std::string data;
  int n = 0;
  // Works without InitDatabase, since the sequence lives under PathRaiz and not in the database.
  ASSERT_TRUE(base_->SetSequencialResetCfg("01/03/2026", 3));
  ASSERT_TRUE(base_->GetSequencialResetCfg(data, n));
  // Stored for today with 3, it reads back as 4. On the next day it restarts at 1.
  EXPECT_EQ(n, 4);
  dia_ += days{1};
  ASSERT_TRUE(base_->GetSequencialResetCfg(data, n));
  EXPECT_EQ(n, 1);
}

}  // namespace
}  // namespace ferlun
