/*
 * Checks the answer table three ways: every row against an independent hand-written copy,
 * out-of-range indexes against null, and each named index constant against the text it must
 * select. The copy compares exact contents, so a lost or added trailing blank in any text fails
 * the test.
 */
#include "mirvak/answer_table.h"

#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace {

// Plain C strings compared against the table's string_views compare by content and length.
// Trailing blanks therefore count, and rows 9 and 10 must stay 15 characters with no blank.
struct Linha {
  const char* codigo;
  const char* texto;
};

// The table as the terminals must see it, row by row (index = position).
constexpr Linha kEsperado[] = {
      {"00", "Transacao OK    "},
      {"00", "Aprovado        "},
      {"00", "Carga efetuada  "},
      {"FF", "Erro generico   "},
      {"00", "Terminal aberto "},
      {"00", "Terminal fechado"},
      {"FF", "Empresa invalida"},
      {"PB", "Tab. desatualiz."},
      {"FF", "Tab. invalida   "},
      {"TM", "Servico indisp."},
      {"S0", "Servico indisp."},
      {"S1", "Msg. indefinida "},
      {"S2", "Trn. indefinida "},
      {"S2", "Subtrn. indef.  "},
      {"S2", "Trans. invalida "},
      {"S2", "Estorno invalido"},
      {"S2", "Trn. obsoleta   "},
      {"S3", "DOC nao existe  "},
      {"FF", "DOC invalido    "},
      {"S4", "Dados invalidos "},
      {"S4", "Dados inval off "},
      {"S4", "Tipo cartao inv."},
      {"S4", "Cartao invalido "},
      {"S4", "Operacao inval. "},
      {"S4", "Tipo parc. inv. "},
      {"S4", "Parcelas inval. "},
      {"V8", "Excede parcelas "},
      {"V8", "Excede taxa     "},
      {"S4", "Campo invalido  "},
      {"S4", "Valor invalido  "},
      {"S4", "Data invalida   "},
      {"S4", "Data venc. inv. "},
      {"FF", "Data Lanc. Inv. "},
      {"FF", "Excede Data Lanc"},
      {"S4", "CPF invalido    "},
      {"S4", "Cupom invalido  "},
      {"S4", "Operador inval. "},
      {"S4", "Supervisor inva."},
      {"S4", "CMC7 invalido   "},
      {"S4", "Cheque invalido "},
      {"S4", "Modo ent. inval."},
      {"FF", "Modo invalido   "},
      {"S4", "CVC/CVV invalido"},
      {"S4", "Produto invalido"},
      {"S5", "Nao existe conf."},
      {"S6", "Tamanho invalido"},
      {"S7", "Dados inconsist."},
      {"S8", "Senha invalida  "},
      {"S8", "Senha bloqueada "},
      {"V1", "Campo indefinido"},
      {"V2", "Estabel. indef. "},
      {"V3", "CPF/CGC invalido"},
      {"V6", "Cartao vencido  "},
      {"V7", "Trn em andamento"},
      {"FF", "Erro desfazimen."},
      {"FF", "Carga em operac."},
      {"FF", "Carga bloqueada "},
      {"FF", "Trn. duplicada  "},
      {"V9", "Trn ja' efetuada"},
      {"FF", "Emissor invalido"},
      {"FF", "Resposta inval. "},
      {"FF", "Sem prod. valido"},
      {"FF", "Lista prod. inv."},
      {"FF", "Lista prod. inv."},
      {"FF", "Lista vazia     "},
      {"FF", "Erro lista prod."},
      {"FF", "Qtd cartoes inv."},
      {"FF", "EAN13 invalido  "},
      {"FF", "EAN128 invalido "},
      {"FF", "Fornecedor inv. "},
      {"FF", "Identif. inv.   "},
      {"A1", "Erro Criptograf."},
      {"FF", "Excede prazo    "},
      {"FF", "Garantia inval. "},
      {"FF", "Er.leitura tarja"},
      {"FF", "Er.param.trilhas"},
      {"FF", "Desfaz ja efet. "},
      {"FF", "Transacao Negada. Ligue Emissor."},
      {"FF", "TRS. NAO ACEITA, USE CHIP"},
      {"FF", "Fora do prazo   "},
      {"FF", "Desfaz agendado "},
      {"FF", "Desfaz efetuado "},
      {"FF", "AID chip ausente"},
      {"F0", "Aguarde...      "},
      {"S4", "Tente novamente "},
      {"S4", "Valor saque inv."},
      {"FF", "Erro            "},
      {"", "Mirvak"},
};
// Ties the expected list to the table constant. A row added to the header count but not here fails
// to compile rather than reading past the array.
static_assert(std::size(kEsperado) == QX_TEXTOS_RESPOSTA);

// ASSERT_NE returns from the whole test on the first null row, because the two expectations that
// follow would dereference it.
TEST(AnswerTable, EveryRowHasItsCodeAndPaddedText) {
  for (int i = 0; i < QX_TEXTOS_RESPOSTA; ++i) {
    // Labels every failure with the row index, so a mismatch names its row.
    SCOPED_TRACE(i);
    const QX_TEXTO_RESPOSTA* row = QX_TextoResposta(i);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->codigo, kEsperado[i].codigo);
    EXPECT_EQ(row->texto, kEsperado[i].texto);
  }
}

TEST(AnswerTable, IndexesOutsideTheTableHaveNoRow) {
  // The list covers the value just below 0, the value just past 87, and INT_MIN. INT_MIN is
  // written as -2147483647 - 1 because the literal 2147483648 does not fit in int.
  for (const int i : {-1, 88, 90, 255, -2147483647 - 1}) {
    EXPECT_EQ(QX_TextoResposta(i), nullptr) << i;
  }
}

TEST(AnswerTable, NamedIndexesPointAtTheirTexts) {
  const struct {
    int indice;
    const char* texto;
  } casos[] = {
      {QX_RESP_TERMINAL_FECHADO, "Terminal fechado"}, {QX_RESP_SERVICO_INDISP, "Servico indisp."},
      {QX_RESP_TRN_INDEFINIDA, "Trn. indefinida "},   {QX_RESP_SUBTRN_INDEF, "Subtrn. indef.  "},
      {QX_RESP_DOC_NAO_EXISTE, "DOC nao existe  "},   {QX_RESP_DOC_INVALIDO, "DOC invalido    "},
      {QX_RESP_VALOR_INVALIDO, "Valor invalido  "},   {QX_RESP_DATA_INVALIDA, "Data invalida   "},
      {QX_RESP_NAO_EXISTE_CONF, "Nao existe conf."},  {QX_RESP_ERRO_DESFAZIMENTO, "Erro desfazimen."},
      {QX_RESP_DESFAZ_JA_EFET, "Desfaz ja efet. "},   {QX_RESP_FORA_DO_PRAZO, "Fora do prazo   "},
      {QX_RESP_DESFAZ_AGENDADO, "Desfaz agendado "},  {QX_RESP_DESFAZ_EFETUADO, "Desfaz efetuado "},
      {QX_RESP_AGUARDE, "Aguarde...      "},         {QX_RESP_ERRO, "Erro            "},
  };
  // The lookup is dereferenced without a null check. Every named constant in the header lies in
  // 0..87, so none of them can yield null.
  for (const auto& c : casos) EXPECT_EQ(QX_TextoResposta(c.indice)->texto, c.texto) << c.indice;
}

}  // namespace
