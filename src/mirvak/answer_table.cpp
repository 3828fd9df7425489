/*
 * Holds the 88 answer rows as a constexpr array of code and text views in index order and hands
 * out rows by index. Each lookup is bounds-checked and returns a pointer into static storage, so a
 * caller may keep the row for as long as it likes. The texts keep their exact padding because the
 * terminals display them byte for byte.
 */
#include "mirvak/answer_table.h"

#include <array>

namespace {

// Index order; the texts keep their blanks: terminals show them as they are.
constexpr std::array<QX_TEXTO_RESPOSTA, QX_TEXTOS_RESPOSTA> kTabela = {{
    {"00", "Transacao OK    "},  // 0
    {"00", "Aprovado        "},  // 1
    {"00", "Carga efetuada  "},  // 2
    {"FF", "Erro generico   "},  // 3
    {"00", "Terminal aberto "},  // 4
    {"00", "Terminal fechado"},  // 5
    {"FF", "Empresa invalida"},  // 6
    {"PB", "Tab. desatualiz."},  // 7
    {"FF", "Tab. invalida   "},  // 8
    {"TM", "Servico indisp."},  // 9
    {"S0", "Servico indisp."},  // 10
    {"S1", "Msg. indefinida "},  // 11
    {"S2", "Trn. indefinida "},  // 12
    {"S2", "Subtrn. indef.  "},  // 13
    {"S2", "Trans. invalida "},  // 14
    {"S2", "Estorno invalido"},  // 15
    {"S2", "Trn. obsoleta   "},  // 16
    {"S3", "DOC nao existe  "},  // 17
    {"FF", "DOC invalido    "},  // 18
    {"S4", "Dados invalidos "},  // 19
    {"S4", "Dados inval off "},  // 20
    {"S4", "Tipo cartao inv."},  // 21
    {"S4", "Cartao invalido "},  // 22
    {"S4", "Operacao inval. "},  // 23
    {"S4", "Tipo parc. inv. "},  // 24
    {"S4", "Parcelas inval. "},  // 25
    {"V8", "Excede parcelas "},  // 26
    {"V8", "Excede taxa     "},  // 27
    {"S4", "Campo invalido  "},  // 28
    {"S4", "Valor invalido  "},  // 29
    {"S4", "Data invalida   "},  // 30
    {"S4", "Data venc. inv. "},  // 31
    {"FF", "Data Lanc. Inv. "},  // 32
    {"FF", "Excede Data Lanc"},  // 33
    {"S4", "CPF invalido    "},  // 34
    {"S4", "Cupom invalido  "},  // 35
    {"S4", "Operador inval. "},  // 36
    {"S4", "Supervisor inva."},  // 37
    {"S4", "CMC7 invalido   "},  // 38
    {"S4", "Cheque invalido "},  // 39
    {"S4", "Modo ent. inval."},  // 40
    {"FF", "Modo invalido   "},  // 41
    {"S4", "CVC/CVV invalido"},  // 42
    {"S4", "Produto invalido"},  // 43
    {"S5", "Nao existe conf."},  // 44
    {"S6", "Tamanho invalido"},  // 45
    {"S7", "Dados inconsist."},  // 46
    {"S8", "Senha invalida  "},  // 47
    {"S8", "Senha bloqueada "},  // 48
    {"V1", "Campo indefinido"},  // 49
    {"V2", "Estabel. indef. "},  // 50
    {"V3", "CPF/CGC invalido"},  // 51
    {"V6", "Cartao vencido  "},  // 52
    {"V7", "Trn em andamento"},  // 53
    {"FF", "Erro desfazimen."},  // 54
    {"FF", "Carga em operac."},  // 55
    {"FF", "Carga bloqueada "},  // 56
    {"FF", "Trn. duplicada  "},  // 57
    {"V9", "Trn ja' efetuada"},  // 58
    {"FF", "Emissor invalido"},  // 59
    {"FF", "Resposta inval. "},  // 60
    {"FF", "Sem prod. valido"},  // 61
    {"FF", "Lista prod. inv."},  // 62
    {"FF", "Lista prod. inv."},  // 63
    {"FF", "Lista vazia     "},  // 64
    {"FF", "Erro lista prod."},  // 65
    {"FF", "Qtd cartoes inv."},  // 66
    {"FF", "EAN13 invalido  "},  // 67
    {"FF", "EAN128 invalido "},  // 68
    {"FF", "Fornecedor inv. "},  // 69
    {"FF", "Identif. inv.   "},  // 70
    {"A1", "Erro Criptograf."},  // 71
    {"FF", "Excede prazo    "},  // 72
    {"FF", "Garantia inval. "},  // 73
    {"FF", "Er.leitura tarja"},  // 74
    {"FF", "Er.param.trilhas"},  // 75
    {"FF", "Desfaz ja efet. "},  // 76
    {"FF", "Transacao Negada. Ligue Emissor."},  // 77
    {"FF", "TRS. NAO ACEITA, USE CHIP"},  // 78
    {"FF", "Fora do prazo   "},  // 79
    {"FF", "Desfaz agendado "},  // 80
    {"FF", "Desfaz efetuado "},  // 81
    {"FF", "AID chip ausente"},  // 82
    {"F0", "Aguarde...      "},  // 83
    {"S4", "Tente novamente "},  // 84
    {"S4", "Valor saque inv."},  // 85
    {"FF", "Erro            "},  // 86
    {"", "Mirvak"},  // 87
}};

// size() here is the array's template argument, so this pins QX_TEXTOS_RESPOSTA to 88. More than
// 88 initializers would not compile, but fewer would still compile, with the trailing rows left as
// empty views. The row-by-row test is what catches a short list.
static_assert(kTabela.size() == 88);

}  // namespace

// Example: 87 gives the last row, whose code is empty; 88 or -1 gives null.
const QX_TEXTO_RESPOSTA* QX_TextoResposta(int indice) {
  // Both bounds are tested on the signed int before any cast, so a negative index is refused
  // instead of turning into a huge size_t.
  if (indice < 0 || indice >= QX_TEXTOS_RESPOSTA) return nullptr;
  // The conversion to size_t only happens once the index is known to lie in 0..87.
  return &kTabela[static_cast<std::size_t>(indice)];
}
