#include "ferlun/database/carteira_digital.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferlun/database/apibanco.h"
#include "ferlun/database/mk_sqlite_erro.h"
#include "ferlun/database/mksqlite3api.h"
#include "siteconf/prods_db.h"
#include "siteconf/prods_fixture.h"

namespace ferlun {
namespace {

using siteconf::testing::ProdsDb;
using siteconf::testing::ProdsSchema;

// An installation root with the keyed SQLite library and a prods.db of wallets:
//   "Carteira Um" (10, 1), code AUTUM0001, supported by AUTUM only;
//   "Carteira Dois" (20, 2), code AUTDOIS0002, supported by AUTUM and AUTDOIS;
//   "Nome" (50, 5), a product named like the column, supported by AUTDOIS;
//   "Sem Suporte" (30, 3) and "Curta" (40, 4, code "abc") listed, supported by nobody;
//   "Avulso" (60, 6), a product that is no wallet.
class CarteiraDigitalTest : public siteconf::testing::ProdsRootTest {
 protected:
  void SetUp() override {
    ProdsRootTest::SetUp();
    std::filesystem::create_directories(At("aplic.win"));
    std::filesystem::create_symlink(KOVSQLITE3, At("aplic.win/libsqlite3.so"));
    banco_ = std::make_unique<Apibanco>(std::make_shared<TMksqlite3Api>(dir_));
  }
  // The package closes before the hub lets go: both libraries of SQLite live in this one
  // process, where neither sees the other's file locks, so neither may close while the other
  // still reads.
  void TearDown() override {
    banco_.reset();
    hub_.Libera();
    ProdsRootTest::TearDown();
  }

  // Builds prods.db with the wallets above, lets `extra` add to it, closes it and opens it
  // with the package.
  void Abre(const std::function<void(ProdsDb&)>& extra = {}) {
    {
      ProdsDb db(ProdsPath(), ProdsSchema{});
      db.AddProduct("Carteira Um", 10, 1);
      db.AddProduct("Carteira Dois", 20, 2);
      db.AddProduct("Sem Suporte", 30, 3);
      db.AddProduct("Curta", 40, 4);
      db.AddProduct("Nome", 50, 5);
      db.AddProduct("Avulso", 60, 6);
      db.AddWallet(10, 1, "AUTUM0001");
      db.AddWallet(20, 2, "AUTDOIS0002");
      db.AddWallet(30, 3, "XYZ\xC3\xA7\xC3\xA3\xC3\xB5\xC3\xA9");  // "XYZçãõé"
      db.AddWallet(40, 4, "abc");
      db.AddWallet(50, 5, "AUTN");
      db.AddAuthorizer("AUTUM", "Autorizador Um", 229);
      db.AddAuthorizer("AUTDOIS", "Autorizador Dois", 125);
      db.AddSupport(10, 1, "AUTUM");
      db.AddSupport(20, 2, "AUTUM");
      db.AddSupport(20, 2, "AUTDOIS");
      db.AddSupport(50, 5, "AUTDOIS");
      if (extra) extra(db);
    }
    ASSERT_TRUE(banco_->InicializaVerificaBanco(At("config")));
    ASSERT_EQ(hub_.Abre(1), QX_OK);
  }

  // The routing rows of `empresa` as "company|brand|product|authorizer|network", in order,
  // read by the hub's shared connection `hub`.
  static std::vector<std::string> Rotas(sqlite3* hub, const std::string& empresa) {
    std::vector<std::string> linhas;
    siteconf::Stmt stmt;
    EXPECT_EQ(siteconf::Prepara(hub,
                                "SELECT Cod_Empresa, Id_Bandeira, Id_Produto, Codigo_Autorizador, "
                                "Codigo_Rede FROM MULTCARTDIG_ROTEAMENTO WHERE "
                                "UPPER(Cod_Empresa)=UPPER(?) ORDER BY Id_Bandeira, Id_Produto",
                                &stmt),
              QX_OK);
    if (!stmt) return linhas;
    sqlite3_bind_text(stmt.get(), 1, empresa.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
      std::string linha;
      for (int i = 0; i < 5; ++i) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), i));
        linha += (i ? "|" : "") + std::string(t ? t : "<null>");
      }
      linhas.push_back(linha);
    }
    return linhas;
  }

  // Rows of `empresa` as the hub sees them through its shared connection.
  std::vector<std::string> RotasNoHub(const std::string& empresa) {
    return hub_.db() ? Rotas(hub_.db(), empresa) : std::vector<std::string>{};
  }

  std::unique_ptr<Apibanco> banco_;
  siteconf::ProdsRef hub_;  // the hub's shared connection, held from Abre on
};

TEST_F(CarteiraDigitalTest, RoutingWrittenWhileTheHubHoldsItsConnectionIsReadByIt) {
  Abre();
  sqlite3* hub = hub_.db();
  ASSERT_TRUE(GravaRoteamentoCD(*banco_, "loja1", "AUTUM", 229, "Carteira Um"));
  ASSERT_TRUE(GravaImportacaoRoteamentoCD(*banco_, "LOJA2", "AUTDOIS", 20, 125, 2));
  EXPECT_EQ(Rotas(hub, "LOJA1"), (std::vector<std::string>{"LOJA1|10|1|AUTUM|229"}));
  EXPECT_EQ(Rotas(hub, "LOJA2"),
            (std::vector<std::string>{"LOJA2|10|1|Nenhum|0", "LOJA2|20|2|AUTDOIS|125",
                                      "LOJA2|50|5|Nenhum|0"}));
  // A later write is seen by the same open connection.
  ASSERT_TRUE(GravaRoteamentoCD(*banco_, "LOJA2", "AUTUM", 229, "Carteira Dois"));
  EXPECT_EQ(Rotas(hub, "LOJA2")[1], "LOJA2|20|2|AUTUM|229");
  siteconf::Stmt modo;
  ASSERT_EQ(siteconf::Prepara(hub, "PRAGMA journal_mode", &modo), QX_OK);
  ASSERT_EQ(sqlite3_step(modo.get()), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(modo.get(), 0)), "wal");
}

TEST_F(CarteiraDigitalTest, WalletLookups) {
  Abre();
  std::vector<std::string> nomes{"Carteira Dois"};
  ASSERT_TRUE(ObtemListaNomesCarteirasDigitais(*banco_, &nomes));
  // Listed once each, a name already held is not added again.
  std::sort(nomes.begin(), nomes.end());
  EXPECT_EQ(nomes, (std::vector<std::string>{"Carteira Dois", "Carteira Um", "Nome"}));
  EXPECT_FALSE(ObtemListaNomesCarteirasDigitais(*banco_, nullptr));

  struct Caso {
    const char* nome;
    bool achou_padrao;
    const char* padrao;        // the wallet code without its last 4 characters
    bool achou_suporte;
    const char* suporte;       // the single supporting authorizer's code
    std::vector<std::string> autorizadores;
  } casos[] = {
      {"Carteira Um", true, "AUTUM", true, "AUTUM", {"Autorizador Um"}},
      {"Carteira Dois", true, "AUTDOIS", false, "", {"Autorizador Um", "Autorizador Dois"}},
      {"Nome", true, "", true, "AUTDOIS", {"Autorizador Dois"}},  // code of exactly 4
      {"Sem Suporte", true, "XYZ", false, "", {}},                 // cut by characters
      {"Curta", false, "", false, "", {}},                         // code shorter than 4
      {"Avulso", false, "", false, "", {}},                        // no wallet
      {"Desconhecida", false, "", false, "", {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string codigo = "antes";
    EXPECT_EQ(ObtemAutorizadorDefaultCarteiraDigital(*banco_, c.nome, codigo), c.achou_padrao);
    EXPECT_EQ(codigo, c.padrao);
    std::string suporte;
    EXPECT_EQ(ObtemAutorizadorDefaultSuportaCarteiraDigital(*banco_, c.nome, suporte),
              c.achou_suporte);
    EXPECT_EQ(suporte, c.suporte);
    std::vector<std::string> autorizadores;
    EXPECT_EQ(ObtemListaAutorizadoresSuportamCarteiraDigital(*banco_, c.nome, &autorizadores),
              !c.autorizadores.empty());
    std::sort(autorizadores.begin(), autorizadores.end());
    std::vector<std::string> esperados = c.autorizadores;
    std::sort(esperados.begin(), esperados.end());
    EXPECT_EQ(autorizadores, esperados);
  }

  int bandeira = -1;
  int produto = -1;
  // A product named like the column is found as data, not as every row.
  ASSERT_TRUE(ObtemBandeiraProdutoCarteiraDigital(*banco_, "Nome", bandeira, produto));
  EXPECT_EQ(bandeira, 50);
  EXPECT_EQ(produto, 5);
  EXPECT_FALSE(ObtemBandeiraProdutoCarteiraDigital(*banco_, "Prod.Nome", bandeira, produto));

  std::string codigo;
  int rede = 0;
  ASSERT_TRUE(ObtemCodigoAutorizadorCD(*banco_, "Autorizador Dois", codigo, rede));
  EXPECT_EQ(codigo, "AUTDOIS");
  EXPECT_EQ(rede, 125);
  EXPECT_FALSE(ObtemCodigoAutorizadorCD(*banco_, "Nome_Autorizador", codigo, rede));
  ASSERT_TRUE(ObtemCodigoRedeCD(*banco_, "AUTUM", rede));
  EXPECT_EQ(rede, 229);
  EXPECT_FALSE(ObtemCodigoRedeCD(*banco_, "Codigo_Autorizador", rede));
  EXPECT_EQ(ObtemNomeAutorizadorCD(*banco_, "AUTUM"), "Autorizador Um");
  EXPECT_EQ(ObtemNomeAutorizadorCD(*banco_, "Codigo_Autorizador"), "");
  EXPECT_TRUE(VerificaExisteTabelaCarteiraDigital(*banco_));

  struct Suporte {
    int bandeira, produto;
    const char* codigo;
    bool esperado;
  } suportes[] = {
      {10, 1, "Nenhum", true},   {10, 1, "AUTUM", true},   {10, 1, "AUTDOIS", false},
      {20, 2, "AUTDOIS", true},  {30, 3, "Nenhum", false}, {10, 1, "Codigo_Autorizador", false},
  };
  for (const Suporte& s : suportes) {
    EXPECT_EQ(VerificaSeExisteSuportaRoteamentoCarteiraDigital(*banco_, s.bandeira, s.produto,
                                                               s.codigo),
              s.esperado)
        << s.bandeira << "/" << s.produto << " " << s.codigo;
  }
}

TEST_F(CarteiraDigitalTest, RoutingWritesUpperCaseANewCompanyAndUpdateItsRowInAnySpelling) {
  Abre();
  ASSERT_TRUE(GravaRoteamentoCD(*banco_, "loja1", "AUTUM", 229, "Carteira Dois"));
  EXPECT_EQ(RotasNoHub("loja1"), (std::vector<std::string>{"LOJA1|20|2|AUTUM|229"}));
  // The row is found again through the lower-case spelling and changed, not left behind.
  ASSERT_TRUE(GravaRoteamentoCD(*banco_, "loja1", "AUTDOIS", 125, "Carteira Dois"));
  EXPECT_EQ(RotasNoHub("loja1"), (std::vector<std::string>{"LOJA1|20|2|AUTDOIS|125"}));

  // A wallet PRODUTO does not hold (also one named like a column) is refused, nothing written.
  EXPECT_FALSE(GravaRoteamentoCD(*banco_, "LOJA3", "AUTUM", 229, "Desconhecida"));
  EXPECT_FALSE(GravaRoteamentoCD(*banco_, "LOJA3", "AUTUM", 229, "Prod.Nome"));
  EXPECT_FALSE(GravaImportacaoRoteamentoCD(*banco_, "LOJA3", "AUTUM", 99, 229, 9));
  EXPECT_TRUE(RotasNoHub("LOJA3").empty());
  EXPECT_FALSE(VerificaSeExisteRoteamentoCarteiraDigital(*banco_, "LOJA3"));

  struct Caso {
    const char* empresa;
    const char* nome;
    bool usa_default;
    bool esperado;
    const char* codigo;
    bool tem_linha;
  } casos[] = {
      {"LOJA1", "Carteira Dois", false, true, "AUTDOIS", true},  // its row
      {"Loja1", "Carteira Dois", true, true, "AUTDOIS", true},
      {"LOJA1", "Carteira Um", true, true, "AUTUM", false},  // no row: the single authorizer
      {"LOJA1", "Carteira Um", false, false, "AUTUM", false},
      {"LOJA9", "Carteira Dois", true, false, "", false},    // no row, two authorizers
      {"LOJA1", "Desconhecida", true, false, "", false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(::testing::Message() << c.empresa << " " << c.nome << " " << c.usa_default);
    std::string codigo = "antes";
    EXPECT_EQ(VerificaSeExisteRoteamentoCarteiraDigital(*banco_, c.empresa, c.nome,
                                                        c.usa_default, codigo),
              c.esperado);
    EXPECT_EQ(codigo, c.codigo);
    EXPECT_EQ(VerificaSeExisteRoteamentoCarteiraDigital(*banco_, c.empresa, c.nome),
              c.tem_linha);
  }
}

TEST_F(CarteiraDigitalTest, ImportRunTwiceAddsNothingAndFeedsTheHash) {
  Abre();
  EXPECT_EQ(ObtemDadosCarteirasDigitaisParaHash(*banco_, "LOJA2"), "");
  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    ASSERT_TRUE(GravaImportacaoRoteamentoCD(*banco_, "LOJA2", "AUTDOIS", 20, 125, 2));
    EXPECT_EQ(RotasNoHub("LOJA2"),
              (std::vector<std::string>{"LOJA2|10|1|Nenhum|0", "LOJA2|20|2|AUTDOIS|125",
                                        "LOJA2|50|5|Nenhum|0"}));
  }
  // The network is not part of the text.
  EXPECT_EQ(ObtemDadosCarteirasDigitaisParaHash(*banco_, "LOJA2"), "101Nenhum202AUTDOIS505Nenhum");
  EXPECT_EQ(ObtemDadosCarteirasDigitaisParaHash(*banco_, "loja2"), "");
  EXPECT_TRUE(VerificaSeExisteRoteamentoCarteiraDigital(*banco_, "LOJA2"));

  EXPECT_FALSE(ExcluiRoteamentoCDEmpresa(*banco_, "loja2"));  // compared exactly
  EXPECT_TRUE(ExcluiRoteamentoCDEmpresa(*banco_, "LOJA2"));
  EXPECT_FALSE(ExcluiRoteamentoCDEmpresa(*banco_, "LOJA2"));
  EXPECT_TRUE(RotasNoHub("LOJA2").empty());
}

TEST_F(CarteiraDigitalTest, AnImportThatFailsLeavesNothingAndRaises) {
  Abre([](ProdsDb& db) {
    db.Run("CREATE TRIGGER recusa BEFORE UPDATE ON MULTCARTDIG_ROTEAMENTO WHEN "
           "NEW.Codigo_Autorizador = 'FALHA' BEGIN SELECT RAISE(ABORT, 'recusado'); END");
  });
  EXPECT_THROW(GravaImportacaoRoteamentoCD(*banco_, "LOJA4", "FALHA", 20, 0, 2), EMkSqlite);
  EXPECT_TRUE(RotasNoHub("LOJA4").empty());
  // The transaction was given back: the next import runs and commits.
  ASSERT_TRUE(GravaImportacaoRoteamentoCD(*banco_, "LOJA4", "AUTUM", 20, 229, 2));
  EXPECT_EQ(RotasNoHub("LOJA4").size(), 3u);
  EXPECT_EQ(banco_->Banco()->transactionDepth(), 0);
}

TEST_F(CarteiraDigitalTest, QuotesPercentAndColumnNamesAreData) {
  Abre([](ProdsDb& db) {
    db.AddRouting("OUTRA", 10, 1, "AUTUM", 229);
    db.AddRouting("OUTRA", 20, 2, "AUTDOIS", 125);
  });
  // Upper case: a new company's row is written in upper case.
  const std::string empresas[] = {"LO\"JA'%1", "COD_EMPRESA", "\" OR \"\"=\"", "%"};
  for (const std::string& e : empresas) {
    SCOPED_TRACE(e);
    EXPECT_FALSE(VerificaSeExisteRoteamentoCarteiraDigital(*banco_, e));
    EXPECT_EQ(ObtemDadosCarteirasDigitaisParaHash(*banco_, e), "");
    ASSERT_TRUE(GravaRoteamentoCD(*banco_, e, "Au'to\"r%", 7, "Nome"));
    ASSERT_TRUE(GravaImportacaoRoteamentoCD(*banco_, e, "Nenhum", 10, 0, 1));
    EXPECT_EQ(ObtemDadosCarteirasDigitaisParaHash(*banco_, e),
              "101Nenhum202Nenhum505Au'to\"r%");
    std::string codigo;
    EXPECT_TRUE(VerificaSeExisteRoteamentoCarteiraDigital(*banco_, e, "Nome", false, codigo));
    EXPECT_EQ(codigo, "Au'to\"r%");
    EXPECT_TRUE(ExcluiRoteamentoCDEmpresa(*banco_, e));
  }
  EXPECT_EQ(ObtemDadosCarteirasDigitaisParaHash(*banco_, "OUTRA"), "101AUTUM202AUTDOIS");
}

TEST_F(CarteiraDigitalTest, UnusableDatabaseAnswersNotFound) {
  // prods.db at PATCH 12: opened, then refused as not usable.
  {
    ProdsDb db(ProdsPath(), ProdsSchema{.patch = {12}});
    db.AddProduct("Carteira Um", 10, 1);
    db.AddWallet(10, 1, "AUTUM0001");
    db.AddSupport(10, 1, "AUTUM");
    db.AddAuthorizer("AUTUM", "Autorizador Um", 229);
  }
  ASSERT_FALSE(banco_->InicializaVerificaBanco(At("config")));
  ASSERT_EQ(hub_.Abre(1), QX_OK);
  Apibanco& b = *banco_;
  std::vector<std::string> lista;
  std::string codigo;
  int n = 0;
  EXPECT_FALSE(ObtemListaNomesCarteirasDigitais(b, &lista));
  EXPECT_FALSE(ObtemBandeiraProdutoCarteiraDigital(b, "Carteira Um", n, n));
  EXPECT_FALSE(ObtemAutorizadorDefaultCarteiraDigital(b, "Carteira Um", codigo));
  EXPECT_FALSE(ObtemListaAutorizadoresSuportamCarteiraDigital(b, "Carteira Um", &lista));
  EXPECT_EQ(ObtemNomeAutorizadorCD(b, "AUTUM"), "");
  EXPECT_FALSE(ObtemCodigoAutorizadorCD(b, "Autorizador Um", codigo, n));
  EXPECT_FALSE(ObtemCodigoRedeCD(b, "AUTUM", n));
  EXPECT_FALSE(ObtemAutorizadorDefaultSuportaCarteiraDigital(b, "Carteira Um", codigo));
  EXPECT_FALSE(VerificaSeExisteRoteamentoCarteiraDigital(b, "LOJA1"));
  EXPECT_FALSE(VerificaSeExisteRoteamentoCarteiraDigital(b, "LOJA1", "Carteira Um"));
  EXPECT_FALSE(VerificaSeExisteRoteamentoCarteiraDigital(b, "LOJA1", "Carteira Um", true, codigo));
  EXPECT_FALSE(VerificaExisteTabelaCarteiraDigital(b));
  EXPECT_FALSE(VerificaSeExisteSuportaRoteamentoCarteiraDigital(b, 10, 1, "Nenhum"));
  EXPECT_FALSE(GravaRoteamentoCD(b, "LOJA1", "AUTUM", 229, "Carteira Um"));
  EXPECT_FALSE(GravaImportacaoRoteamentoCD(b, "LOJA1", "AUTUM", 10, 229, 1));
  EXPECT_FALSE(ExcluiRoteamentoCDEmpresa(b, "LOJA1"));
  EXPECT_EQ(ObtemDadosCarteirasDigitaisParaHash(b, "LOJA1"), "");
  EXPECT_TRUE(lista.empty());
  EXPECT_EQ(RotasNoHub("LOJA1").size(), 0u);
}

}  // namespace
}  // namespace ferlun
