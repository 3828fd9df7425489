#include "ferlun/host/dados_empresa.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ferlun/database/apibanco.h"
#include "ferlun/database/apikovrabase.h"
#include "ferlun/database/sqlite_teste_fixture.h"
#include "ferlun/helpers/dialogo.h"
#include "ferlun/host/arquivo_eventos_fixture.h"
#include "ferlun/host/registros_host.h"
#include "ferlun/ini/kovra_ini.h"
#include "siteconf/establishment_registry.h"
#include "siteconf/prods_fixture.h"

namespace ferlun {
namespace {

using Registro = std::array<std::uint8_t, dados_cfg::kTamanho>;

// The lines of a listing: the texts between zero bytes up to the empty one.
std::vector<std::string> Linhas(const std::vector<std::uint8_t>& buffer) {
  std::vector<std::string> linhas;
  std::size_t pos = 0;
  while (pos < buffer.size() && buffer[pos] != 0) {
    const char* p = reinterpret_cast<const char*>(buffer.data()) + pos;
    linhas.emplace_back(p, strnlen(p, buffer.size() - pos));
    pos += linhas.back().size() + 1;
  }
  return linhas;
}

// The bytes of an import buffer: each line followed by a zero, then the empty line.
std::vector<std::uint8_t> Texto(const std::vector<std::string>& linhas) {
  std::vector<std::uint8_t> bytes;
  for (const std::string& l : linhas) {
    bytes.insert(bytes.end(), l.begin(), l.end());
    bytes.push_back(0);
  }
  bytes.push_back(0);
  return bytes;
}

// An installation root with the keyed SQLite library, a CNPJ and companies of its own; its
// event-log entries go to a file of its own. Boxes are answered by a script.
class DadosEmpresaTest : public testing::ArquivoEventosTest {
 protected:
  void SetUp() override {
    ArquivoEventosTest::SetUp();
    ASSERT_TRUE(teste::PreparaRaizComSqlite(dir_, KOVSQLITE3));
    Configura("");
    api_ = std::make_shared<TMksqlite3Api>(dir_);
    base_ = std::make_unique<Apikovrabase>(api_, [](int n) { return "m" + std::to_string(n); });
    banco_ = std::make_unique<Apibanco>(api_);
  }
  void TearDown() override {
    banco_.reset();
    base_.reset();
    ArquivoEventosTest::TearDown();
  }

  // Writes kovracfg.ini with the CNPJ and the extra lines `extra`.
  void Configura(const std::string& extra) {
    Put(At("config/kovracfg.ini"), "[Config]\nCnpjKovra=11222333000181\n" + extra);
  }
  void MultiEmpresa() { Configura("TipoConfKovra=multiempresa\n"); }

  // Makes company `codigo` (its .cnf file) with establishment code and terminal in its Dorn
  // file (none when `codigo_estab` is null).
  void Empresa(const std::string& codigo, const char* codigo_estab = nullptr,
               const std::string& terminal = "") {
    Put(At("config/" + codigo + ".cnf"), std::string("\x10\x01", 2));
    if (codigo_estab == nullptr) return;
    TKovraIni ini(dir_, codigo, "dorn");
    ASSERT_TRUE(ini.GravaVar("Geral", "CodigoEstabelecimento", std::string(codigo_estab)));
    ASSERT_TRUE(ini.GravaVar("Geral", "terminalvirtual", terminal));
  }

  std::string Codigo(const std::string& empresa) {
    return TKovraIni(dir_, empresa, "dorn").LeVar("Geral", "CodigoEstabelecimento", "<nada>");
  }

  // Runs operation `op` on company `empresa` over `buffer` of stated size `tamanho` and returns
  // the result.
  int Roda(std::uint16_t op, const std::string& empresa, std::uint8_t* buffer,
           std::int32_t tamanho) {
    Registro r{};
    GravaU16(r, dados_cfg::kOperacao, op);
    GravaTexto(r, dados_cfg::kEmpresa, empresa);
    GravaI32(r, dados_cfg::kTamBuffer, tamanho);
    GravaPonteiro(r, dados_cfg::kBuffer, buffer);
    return Roda(r);
  }
  int Roda(Registro& r) {
    ContextoDadosEmpresa ctx{dir_, *base_, *banco_, dialogo_,
                             [](int n) { return n == 219 ? "Sim" : n == 220 ? "Não" : ""; }};
    DadosEmpresa(r, ctx);
    return LeI16(r, dados_cfg::kResultado);
  }
  int Importa(const std::vector<std::string>& linhas, const std::string& empresa = "") {
    std::vector<std::uint8_t> texto = Texto(linhas);
    return Roda(kDadosImportar, empresa, texto.data(), static_cast<std::int32_t>(texto.size()));
  }

  // The texts of the boxes shown, in order.
  std::vector<std::string> Caixas() const {
    std::vector<std::string> textos;
    for (const PedidoDialogo& p : dialogo_.mostrados) textos.push_back(p.texto);
    return textos;
  }

  // Operation 0 on `empresa`: its lines.
  std::vector<std::string> Lista(const std::string& empresa) {
    std::vector<std::uint8_t> buffer(512, 0xEE);
    Roda(kDadosListar, empresa, buffer.data(), 512);
    return Linhas(buffer);
  }

  // What the hub reads as the company's establishment code (what `kovctl estab` prints), or
  // the result code when it reads nothing.
  std::string CodigoNoHub(const std::string& empresa) {
    char codigo[32] = {};
    const QX_RESULT rc =
        siteconf::LeCodigoEstabelecimentoEm(dir_.c_str(), 229, empresa.c_str(), codigo, sizeof codigo);
    return rc == QX_OK ? std::string(codigo) : "rc " + std::to_string(rc);
  }

  // The check the screen makes when it shows the company: the stored hash is the hash of the
  // code in its Dorn file.
  bool HashConfere(const std::string& empresa) {
    base_->SetPathRaiz(dir_);
    EXPECT_TRUE(base_->InitDatabase());
    const std::string guardado = base_->GetHash(empresa, 229, TTipoCfg::tpCfgEstab);
    const std::string calculado = base_->CalculaHashDados(empresa, 229, Codigo(empresa));
    base_->CloseDatabase();
    return !guardado.empty() && guardado == calculado;
  }

  // The names in `pasta` (relative to the root), sorted.
  std::vector<std::string> Nomes(const std::string& pasta) const {
    std::vector<std::string> nomes;
    for (const auto& e : std::filesystem::directory_iterator(At(pasta))) {
      nomes.push_back(e.path().filename().string());
    }
    std::sort(nomes.begin(), nomes.end());
    return nomes;
  }

  std::shared_ptr<TMksqlite3Api> api_;
  std::unique_ptr<Apikovrabase> base_;
  std::unique_ptr<Apibanco> banco_;
  ServicoDialogoRoteiro dialogo_;
};

// A company code in lower case addresses the company, never a new folder: the import writes
// its Dorn file and hash, the listing answers in the code's one spelling, and the hub and the
// screen's check at its next start agree.
TEST_F(DadosEmpresaTest, CodigoEmQualquerCaixaEAMesmaEmpresa) {
  MultiEmpresa();
  Empresa("LOJA0001", "C1", "T1");
  Empresa("LOJA0003", "C3", "T3");
  for (const char* empresa : {"LOJA0003", "loja0003", "Loja0003"}) {
    SCOPED_TRACE(empresa);
    EXPECT_EQ(Lista(empresa), std::vector<std::string>{"LOJA0003;C3;T3"});
  }
  EXPECT_EQ(Importa({"loja0003;LOW3;TL"}), 1);
  EXPECT_EQ(Caixas(), std::vector<std::string>{"A importação foi finalizada."});
  for (const char* empresa : {"LOJA0003", "loja0003"}) {
    SCOPED_TRACE(empresa);
    EXPECT_EQ(Lista(empresa), std::vector<std::string>{"LOJA0003;LOW3;TL"});
    EXPECT_EQ(CodigoNoHub(empresa), "LOW3");
  }
  EXPECT_TRUE(HashConfere("LOJA0003"));
  EXPECT_EQ(Nomes("config/empresas"), (std::vector<std::string>{"LOJA0001", "LOJA0003"}));
  EXPECT_EQ(Nomes("config/empresas/LOJA0003"), std::vector<std::string>{"dorn.ini"});
  EXPECT_EQ(Codigo("LOJA0001"), "C1");
}

// A Dorn file made in another case while the package runs (by an operator, a copy from
// another machine) is the company's file from the next read on; an import writes into it and
// makes no second one beside it.
TEST_F(DadosEmpresaTest, DornFeitoComOPacoteRodandoEVistoEUsado) {
  MultiEmpresa();
  Empresa("LOJA0004");
  EXPECT_EQ(Lista("LOJA0004"), std::vector<std::string>{"LOJA0004;;"});
  EXPECT_EQ(CodigoNoHub("LOJA0004"), "rc " + std::to_string(QX_ENODATA));
  std::filesystem::create_directories(At("config/empresas/loja0004"));
  Put(At("config/empresas/loja0004/Dorn.ini"), "[Geral]\r\nCodigoEstabelecimento=D4\r\n"
                                               "TerminalVirtual=T4\r\n");
  EXPECT_EQ(Lista("LOJA0004"), std::vector<std::string>{"LOJA0004;D4;T4"});
  EXPECT_EQ(CodigoNoHub("LOJA0004"), "D4");
  EXPECT_EQ(Importa({"LOJA0004;D5;T5"}), 1);
  EXPECT_EQ(Lista("loja0004"), std::vector<std::string>{"LOJA0004;D5;T5"});
  EXPECT_EQ(CodigoNoHub("LOJA0004"), "D5");
  EXPECT_TRUE(HashConfere("LOJA0004"));
  EXPECT_EQ(Nomes("config/empresas"), std::vector<std::string>{"loja0004"});
  EXPECT_EQ(Nomes("config/empresas/loja0004"), std::vector<std::string>{"Dorn.ini"});
}

// Codes that cannot name a company's folder are refused whole: nothing is written.
TEST_F(DadosEmpresaTest, CodigoQueNaoNomeiaEmpresaNaoGravaNada) {
  MultiEmpresa();
  Empresa("LOJA0001", "C1", "T1");
  EXPECT_EQ(Importa({"LOJA/001;X1;T", "LOJA.001;X2;T", "../LOJA01;X3;T", "LOJA001;X4;T",
                     "LOJA00011;X5;T", "LOJA 001;X6;T"}),
            6);
  EXPECT_EQ(Codigo("LOJA0001"), "C1");
  EXPECT_EQ(Nomes("config/empresas"), std::vector<std::string>{"LOJA0001"});
  EXPECT_EQ(Caixas(), std::vector<std::string>{"A importação foi finalizada."});
}

TEST_F(DadosEmpresaTest, ListagensSeguemARegraDaListaDeEmpresas) {
  struct Caso {
    bool multi;
    std::uint16_t op;
    std::string empresa;
    int resultado;
    std::vector<std::string> linhas;
  };
  const Caso casos[] = {
      // Operation 0 leaves out a company without a code unless it is the only one.
      {true, kDadosListar, "", 2, {"LOJA0001;111;T1", "LOJA0003;333;T3"}},
      {true, kDadosListar, "LOJA0002", 1, {"LOJA0002;;"}},
      {true, kDadosListar, "LOJA0003", 1, {"LOJA0003;333;T3"}},
      {true, kDadosListarCodigos, "", 3, {"LOJA0001;111", "LOJA0002;", "LOJA0003;333"}},
      {false, kDadosListar, "", 1, {"00000000;;"}},
      {false, kDadosListarCodigos, "LOJA0001", 1, {"LOJA0001;111"}},
  };
  Empresa("LOJA0001", "111", "T1");
  Empresa("LOJA0002");
  Empresa("LOJA0003", "333", "T3");
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::to_string(c.op) + " [" + c.empresa + "] multi=" + std::to_string(c.multi));
    if (c.multi) MultiEmpresa(); else Configura("");
    std::vector<std::uint8_t> buffer(512, 0xEE);
    EXPECT_EQ(Roda(c.op, c.empresa, buffer.data(), 512), c.resultado);
    std::vector<std::string> linhas = Linhas(buffer);
    std::sort(linhas.begin(), linhas.end());  // the folder's order is the system's
    EXPECT_EQ(linhas, c.linhas);
  }
}

TEST_F(DadosEmpresaTest, ListagemQueNaoCabeDevolveMenosUmComAsLinhasJaEscritas) {
  Empresa("LOJA0001", "111", "T1");
  // "LOJA0001;111;T1" (15 bytes) needs 15 + 2 < size: 18 holds it, 17 does not.
  for (const auto& [tamanho, resultado, linhas] :
       {std::tuple{18, 1, std::vector<std::string>{"LOJA0001;111;T1"}},
        std::tuple{17, -1, std::vector<std::string>{}}}) {
    std::vector<std::uint8_t> buffer(64, 0xEE);
    EXPECT_EQ(Roda(kDadosListar, "LOJA0001", buffer.data(), tamanho), resultado);
    EXPECT_EQ(Linhas(buffer), linhas);
    EXPECT_EQ(buffer[tamanho], 0xEE) << "written past the stated size";
  }
  // Two companies and room for the first line only: -1 with that line kept.
  MultiEmpresa();
  Empresa("LOJA0002", "222", "T2");
  std::vector<std::uint8_t> buffer(64, 0xEE);
  EXPECT_EQ(Roda(kDadosListar, "", buffer.data(), 20), -1);
  const std::vector<std::string> linhas = Linhas(buffer);
  ASSERT_EQ(linhas.size(), 1u);
  EXPECT_TRUE(linhas[0] == "LOJA0001;111;T1" || linhas[0] == "LOJA0002;222;T2") << linhas[0];
  EXPECT_EQ(buffer[20], 0xEE);
}

TEST_F(DadosEmpresaTest, BufferNuloOuSemTamanhoDevolveMenosUmSemTocarEmNada) {
  Empresa("LOJA0001", "111", "T1");
  std::vector<std::uint8_t> buffer = Texto({"LOJA0001;999;T9"});
  const std::vector<std::uint8_t> original = buffer;
  struct Caso {
    std::uint16_t op;
    bool nulo;
    std::int32_t tamanho;
  };
  for (const Caso& c : {Caso{kDadosListar, false, 0}, Caso{kDadosListar, false, -5},
                        Caso{kDadosListarCodigos, true, 64}, Caso{kDadosImportar, false, -1},
                        Caso{kDadosImportar, true, 64}}) {
    SCOPED_TRACE(std::to_string(c.op) + " " + std::to_string(c.tamanho));
    EXPECT_EQ(Roda(c.op, "LOJA0001", c.nulo ? nullptr : buffer.data(), c.tamanho), -1);
    EXPECT_EQ(buffer, original);
  }
  EXPECT_EQ(Codigo("LOJA0001"), "111");
  EXPECT_TRUE(dialogo_.mostrados.empty());
  EXPECT_FALSE(std::filesystem::exists(At("config/kovrabase"))) << "database opened";
}

TEST_F(DadosEmpresaTest, ResultadoComecaEmMenosCemEOperacaoDesconhecidaODeixa) {
  Registro r{};
  GravaU16(r, dados_cfg::kOperacao, 7);
  GravaI16(r, dados_cfg::kResultado, 55);
  EXPECT_EQ(Roda(r), -100);
}

TEST_F(DadosEmpresaTest, BufferSemLinhaVaziaTerminaNoTamanhoDado) {
  MultiEmpresa();
  Empresa("LOJA0001");
  Empresa("LOJA0002");
  // The stated size ends inside the zero after the first line; the bytes after it are not the
  // host's text.
  std::vector<std::uint8_t> bytes = Texto({"LOJA0001;111;T1", "LOJA0002;222;T2"});
  EXPECT_EQ(Roda(kDadosImportar, "", bytes.data(), 16), 1);
  EXPECT_EQ(Codigo("LOJA0001"), "111");
  EXPECT_EQ(Codigo("LOJA0002"), "<nada>");
  // Without any zero within the size the line ends at the size.
  std::vector<std::uint8_t> sem_zero = Texto({"LOJA0002;22299;T2"});
  EXPECT_EQ(Roda(kDadosImportar, "", sem_zero.data(), 12), 1);
  EXPECT_EQ(Codigo("LOJA0002"), "222");
}

TEST_F(DadosEmpresaTest, EmpresaDoRegistroLidaEmNoveBytes) {
  MultiEmpresa();
  Empresa("LOJA0001", "111", "T1");
  Empresa("LOJA0002", "222", "T2");
  Registro r{};
  GravaU16(r, dados_cfg::kOperacao, kDadosListar);
  std::memcpy(r.data() + dados_cfg::kEmpresa.offset, "LOJA0001 ", 9);  // no zero in the field
  std::vector<std::uint8_t> buffer(64, 0xEE);
  GravaI32(r, dados_cfg::kTamBuffer, 0x40);  // '@' right after the field
  GravaPonteiro(r, dados_cfg::kBuffer, buffer.data());
  EXPECT_EQ(Roda(r), 1);
  EXPECT_EQ(Linhas(buffer), std::vector<std::string>{"LOJA0001;111;T1"});
}

TEST_F(DadosEmpresaTest, ExclusaoRemoveGeralEOsHashes) {
  MultiEmpresa();
  Empresa("LOJA0001");
  Empresa("LOJA0002");
  EXPECT_EQ(Importa({"LOJA0001;111;T1", "LOJA0002;222;T2"}), 2);
  ASSERT_TRUE(TKovraIni(dir_, "LOJA0001", "dorn").GravaVar("Outra", "chave", std::string("v")));
  ASSERT_TRUE(base_->InitDatabase());
  ASSERT_EQ(base_->GetHash("LOJA0001", 229, TTipoCfg::tpCfgEstab),
            base_->CalculaHashDados("LOJA0001", 229, "111"));
  ASSERT_FALSE(base_->GetHash("LOJA0002", 229, TTipoCfg::tpCfgEstab).empty());
  base_->CloseDatabase();

  std::uint8_t nada = 0;
  EXPECT_EQ(Roda(kDadosExcluir, "", &nada, 1), 2);
  for (const char* empresa : {"LOJA0001", "LOJA0002"}) {
    EXPECT_FALSE(TKovraIni(dir_, empresa, "dorn").ExisteSetor("Geral")) << empresa;
  }
  EXPECT_EQ(TKovraIni(dir_, "LOJA0001", "dorn").LeVar("Outra", "chave", ""), "v");
  ASSERT_TRUE(base_->InitDatabase());
  EXPECT_TRUE(base_->GetAllHash(229, TTipoCfg::tpCfgEstab).empty());
}

// Import: the boxes shown for each kind of line, and what each company holds afterwards.
TEST_F(DadosEmpresaTest, ImportacaoPerguntaAvisaEAplica) {
  const std::string kFim = "A importação foi finalizada.";
  const std::string kInterrompida = "A importação não foi efetuada completamente.";
  struct Caso {
    const char* nome;
    std::vector<std::string> linhas;
    std::vector<int> respostas;
    std::vector<std::string> caixas;
    std::vector<IconeDialogo> icones;
    std::vector<std::pair<std::string, std::string>> codigos;  // company -> code afterwards
  };
  const Caso casos[] = {
      {"mesmo codigo novo em duas linhas",
       {"LOJA0002;AB5;T5", "LOJA0003;ab5;T6"},
       {1},
       {"Código do Estabelecimento da empresa [LOJA0003] é igual ao da empresa [LOJA0002], "
        "portanto será desconsiderado. Deseja continuar?",
        kFim},
       {IconeDialogo::kAviso, IconeDialogo::kInformacao},
       {{"LOJA0002", "AB5"}, {"LOJA0003", "<nada>"}}},
      {"codigo de outra empresa, resposta nao",
       {"LOJA0002;111;T5", "LOJA0003;777;T7"},
       {2},
       {"Código do Estabelecimento da empresa [LOJA0002] já está sendo usado pela empresa "
        "[LOJA0001], portanto será desconsiderado. Deseja continuar?",
        kInterrompida},
       {IconeDialogo::kErro, IconeDialogo::kAviso},
       {{"LOJA0002", "<nada>"}, {"LOJA0003", "<nada>"}}},
      {"codigo de 16, terminal de 9, codigo vazio, empresa invalida",
       {"LOJA0002;1234567890123456;T", "LOJA0003;12;123456789", "LOJA0001;;X", "LOJA/../;9;T",
        "LOJA00;8;T", "LOJA0004;  44 ; T4 "},
       {},
       {"O Código do Estabelecimento da empresa [LOJA0002] possui mais de 15 dígitos, portanto "
        "será desconsiderado.",
        "O Terminal Virtual da empresa [LOJA0003] possui mais de 8 dígitos, portanto será "
        "desconsiderado.",
        kFim},
       {IconeDialogo::kAviso, IconeDialogo::kAviso, IconeDialogo::kInformacao},
       {{"LOJA0001", "111"}, {"LOJA0002", "<nada>"}, {"LOJA0003", "<nada>"},
        {"LOJA0004", "44"}}},
      {"limites contados em caracteres, nao em bytes",
       {"LOJA0002;ÁÉÍÓÚÇ123456789;TÉRMINAL", "LOJA0003;ÁÉÍÓÚÇ1234567890;T"},
       {},
       {"O Código do Estabelecimento da empresa [LOJA0003] possui mais de 15 dígitos, portanto "
        "será desconsiderado.",
        kFim},
       {IconeDialogo::kAviso, IconeDialogo::kInformacao},
       {{"LOJA0002", "ÁÉÍÓÚÇ123456789"}, {"LOJA0003", "<nada>"}}},
      {"a empresa mantem seu codigo; a linha igual pergunta antes da empresa",
       {"LOJA0001;111;T9", "LOJA0004;111;T4"},
       {1},
       {"Código do Estabelecimento da empresa [LOJA0004] é igual ao da empresa [LOJA0001], "
        "portanto será desconsiderado. Deseja continuar?",
        kFim},
       {IconeDialogo::kAviso, IconeDialogo::kInformacao},
       {{"LOJA0001", "111"}, {"LOJA0004", "<nada>"}}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TearDown();
    SetUp();
    dialogo_ = ServicoDialogoRoteiro();
    MultiEmpresa();
    Empresa("LOJA0001", "111", "T1");
    Empresa("LOJA0002");
    Empresa("LOJA0003");
    Empresa("LOJA0004");
    for (int botao : c.respostas) dialogo_.Responde({botao, false});
    EXPECT_EQ(Importa(c.linhas), static_cast<int>(c.linhas.size()));
    EXPECT_EQ(Caixas(), c.caixas);
    for (std::size_t i = 0; i < dialogo_.mostrados.size() && i < c.icones.size(); ++i) {
      const PedidoDialogo& p = dialogo_.mostrados[i];
      EXPECT_EQ(p.titulo, "ATENÇÃO");
      EXPECT_EQ(p.icone, c.icones[i]) << i;
      EXPECT_EQ(BotoesDoPedido(p), (p.botoes.empty() ? std::vector<std::string>{"OK"}
                                                     : std::vector<std::string>{"Sim", "Não"}));
    }
    for (const auto& [empresa, codigo] : c.codigos) EXPECT_EQ(Codigo(empresa), codigo) << empresa;
    EXPECT_FALSE(std::filesystem::exists(At("config/empresas/LOJA"))) << "a refused code as a path";
  }
}

TEST_F(DadosEmpresaTest, DuplicidadePermitidaNaoPergunta) {
  Configura("TipoConfKovra=multiempresa\nPermiteDuplEstab=sim\n");
  Empresa("LOJA0001", "111", "T1");
  Empresa("LOJA0002");
  EXPECT_EQ(Importa({"LOJA0002;111;T2"}), 1);
  EXPECT_EQ(Caixas(), std::vector<std::string>{"A importação foi finalizada."});
  EXPECT_EQ(Codigo("LOJA0002"), "111");
}

TEST_F(DadosEmpresaTest, CodigoDeGrupoPerguntaComOBancoDeProdutosAbertoPelaImportacao) {
  MultiEmpresa();
  Empresa("LOJA0001");
  {
    siteconf::testing::ProdsDb db(At("config/prods/prods.db"));
    const auto grp = db.AddGroup("GRP001", "12345678000199");
    db.AddMember(grp, "LOJA0009");
    db.SetEnabled(229, 1);
    db.AddEstablishment(grp, 229, "000123", "TV01");
  }
  ASSERT_FALSE(banco_->PodeUsarBanco());
  dialogo_.Responde({1, false});
  EXPECT_EQ(Importa({"LOJA0001;000123;T1"}), 1);
  ASSERT_EQ(dialogo_.mostrados.size(), 2u);
  EXPECT_EQ(dialogo_.mostrados[0].texto,
            "Código do Estabelecimento da empresa [LOJA0001] já está sendo usado por um grupo "
            ", portanto será desconsiderado. Deseja continuar?");
  EXPECT_EQ(dialogo_.mostrados[0].icone, IconeDialogo::kErro);
  EXPECT_EQ(Codigo("LOJA0001"), "<nada>");
  EXPECT_FALSE(banco_->PodeUsarBanco()) << "left open by the import";

  // A database the caller opened stays open.
  ASSERT_TRUE(banco_->InicializaVerificaBanco(At("config")));
  EXPECT_EQ(Importa({"LOJA0001;000124;T1"}), 1);
  EXPECT_TRUE(banco_->PodeUsarBanco());
  EXPECT_EQ(Codigo("LOJA0001"), "000124");
  banco_->FinalizaBanco();
}

}  // namespace
}  // namespace ferlun
