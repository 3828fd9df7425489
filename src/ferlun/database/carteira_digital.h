// Digital-wallet routing in the product database prods.db: which authorizer (and its network)
// handles each digital wallet for a company.
//
// A digital wallet is a product of PRODUTO (brand id, product id) listed in CARTEIRA_DIG; an
// authorizer of MULTCARTDIG_AUTORIZADORES supports it when MULTCARTDIG_SUPORTE has a row for
// the product and the authorizer's code. A company's row of MULTCARTDIG_ROTEAMENTO names the
// authorizer of one wallet; the authorizer code kSemAutorizador with network 0 means none was
// chosen.
//
// Operations over the database of an Apibanco, which keeps owning it. Every value reaches SQLite
// as a bound parameter. Each answers "not found" (false, 0 or empty) while the database is not
// usable (PodeUsarBanco false); errors of the open database are raised as EMkSqlite. A routing
// write never leaves a row without a real brand and product: a wallet PRODUTO does not hold is
// refused with nothing written. One thread at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ferlun/database/apibanco.h"

namespace ferlun {

// The authorizer code of a company's routing row when no authorizer was chosen (network 0).
inline constexpr std::string_view kSemAutorizador = "Nenhum";

// Appends to `*lista` each digital wallet's name that it does not hold yet. False when no
// wallet has a supporting authorizer or `lista` is null (nothing changes then).
bool ObtemListaNomesCarteirasDigitais(Apibanco& banco, std::vector<std::string>* lista);

// The brand and product ids of the product named `nome` (the first row) into `bandeira` and
// `produto`; both left as they were and false when PRODUTO has no such name.
bool ObtemBandeiraProdutoCarteiraDigital(Apibanco& banco, std::string_view nome, int& bandeira,
                                         int& produto);

// The wallet code of `nome` in CARTEIRA_DIG without its last 4 characters into `codigo`. False,
// `codigo` empty, when the wallet is unknown or its code is shorter than 4 characters (UTF-8
// characters, never cut inside one).
bool ObtemAutorizadorDefaultCarteiraDigital(Apibanco& banco, std::string_view nome,
                                            std::string& codigo);

// Appends to `*lista` the name (ObtemNomeAutorizadorCD) of each authorizer that supports the
// wallet `nome`, in the order SQLite gives them. True when one does; false when none does or
// `lista` is null.
bool ObtemListaAutorizadoresSuportamCarteiraDigital(Apibanco& banco, std::string_view nome,
                                                    std::vector<std::string>* lista);

// The name of authorizer `codigo`; empty when unknown.
std::string ObtemNomeAutorizadorCD(Apibanco& banco, std::string_view codigo);

// The code and network of the authorizer named `nome` into `codigo` and `rede`; both left as
// they were and false when unknown.
bool ObtemCodigoAutorizadorCD(Apibanco& banco, std::string_view nome, std::string& codigo,
                              int& rede);

// The network of authorizer `codigo` into `rede`; left as it was and false when unknown.
bool ObtemCodigoRedeCD(Apibanco& banco, std::string_view codigo, int& rede);

// When exactly one authorizer supports the wallet `nome`: its code (looked up by its name) into
// `codigo` and the look-up's result. False, `codigo` as it was, otherwise.
bool ObtemAutorizadorDefaultSuportaCarteiraDigital(Apibanco& banco, std::string_view nome,
                                                   std::string& codigo);

// True when company `empresa` has any routing row (the company compared exactly).
bool VerificaSeExisteRoteamentoCarteiraDigital(Apibanco& banco, std::string_view empresa);

// True when company `empresa` (compared without regard to ASCII case) has a routing row for the
// wallet `nome`.
bool VerificaSeExisteRoteamentoCarteiraDigital(Apibanco& banco, std::string_view empresa,
                                               std::string_view nome);

// The authorizer code of the routing row of company `empresa` (compared without regard to ASCII
// case) for the wallet `nome` into `codigo`, and true. Without such a row `codigo` becomes the
// single supporting authorizer's code (ObtemAutorizadorDefaultSuportaCarteiraDigital; empty
// when there is none) and the result is that look-up's result when `usa_default`, else false.
bool VerificaSeExisteRoteamentoCarteiraDigital(Apibanco& banco, std::string_view empresa,
                                               std::string_view nome, bool usa_default,
                                               std::string& codigo);

// True when the database has the table MULTCARTDIG_ROTEAMENTO.
bool VerificaExisteTabelaCarteiraDigital(Apibanco& banco);

// True when authorizer `codigo` supports the product (`bandeira`, `produto`); for `codigo`
// kSemAutorizador, when any authorizer does.
bool VerificaSeExisteSuportaRoteamentoCarteiraDigital(Apibanco& banco, int bandeira,
                                                      int produto, std::string_view codigo);

// Routes the wallet `nome` of company `empresa` to authorizer `codigo` on network `rede`: the
// company's row for the wallet (found without regard to ASCII case) is updated, or a row is
// inserted with the company in upper case. False, nothing written, when PRODUTO has no product
// `nome`; true once the statement has run.
bool GravaRoteamentoCD(Apibanco& banco, std::string_view empresa, std::string_view codigo,
                       int rede, std::string_view nome);

// Import of a company's routing, in one transaction: gives company `empresa` (as given) a row
// with kSemAutorizador and network 0 for every supported wallet it has no row for, then routes
// the product (`bandeira`, `produto`) to `codigo` on `rede`. Running it again adds nothing.
// False, nothing written, when PRODUTO has no such product; true once both statements have run
// (an error raised by either leaves nothing of the call).
bool GravaImportacaoRoteamentoCD(Apibanco& banco, std::string_view empresa,
                                 std::string_view codigo, int bandeira, int rede, int produto);

// Deletes the routing rows of company `empresa` (compared exactly). True when it had rows and
// none remain; false when it had none.
bool ExcluiRoteamentoCDEmpresa(Apibanco& banco, std::string_view empresa);

// The text the company's multi-brand configuration hash is computed over: for each routing row
// of `empresa` (compared exactly), ordered by brand, product and authorizer, the brand id and
// product id in decimal followed by the authorizer code; the network is not part of it. Empty
// when the company has no row.
std::string ObtemDadosCarteirasDigitaisParaHash(Apibanco& banco, std::string_view empresa);

// The two statements of GravaImportacaoRoteamentoCD, in the order it runs them (the benchmark
// runs the same texts through the bare library).
namespace sql_roteamento {
// Adds a "Nenhum" routing row for every wallet the company has none for. Binds: company,
// authorizer "Nenhum", company.
inline constexpr char kImporta[] =
    "INSERT INTO MULTCARTDIG_ROTEAMENTO (Cod_Empresa, Id_Bandeira,  Id_Produto, "
    "Codigo_Autorizador, Codigo_Rede)  SELECT ? AS Empresa, Suporte.Id_Bandeira, "
    "Suporte.Id_Produto,  ? AS Codigo_Autorizador, 0 AS Codigo_Rede  FROM PRODUTO AS Prod  "
    "INNER JOIN MULTCARTDIG_SUPORTE AS Suporte, Carteira_Dig AS CartDig  ON "
    "CartDig.Id_Bandeira=Prod.Id_Bandeira  AND Prod.Id_Bandeira=Suporte.Id_Bandeira  AND "
    "CartDig.Id_Produto=Prod.Id_Produto  AND Prod.Id_Produto=Suporte.Id_Produto  AND NOT "
    "EXISTS(SELECT 1 FROM MULTCARTDIG_ROTEAMENTO AS roteamento   WHERE "
    "roteamento.Id_Bandeira=Suporte.Id_Bandeira \t  AND roteamento.Id_Produto=Suporte.Id_Produto "
    "\t  AND roteamento.Cod_Empresa = ?)  GROUP BY Suporte.Id_Bandeira, Suporte.Id_Produto ";
// Sets the authorizer and network of one routing row. Binds: authorizer, network, company,
// brand id, product id.
inline constexpr char kAtualiza[] =
    "UPDATE MULTCARTDIG_ROTEAMENTO SET Codigo_Autorizador=?, Codigo_Rede=? WHERE Cod_Empresa=? "
    "AND Id_Bandeira=? AND Id_Produto=?";
}  // namespace sql_roteamento

}  // namespace ferlun
