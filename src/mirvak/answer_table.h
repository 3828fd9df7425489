// The answer-text table: the 88 answers the hub gives terminals, each a two-character response
// code (carried at the start of the answer's H service) and a display text. Texts are stored
// padded with blanks exactly as the terminals show them. Handlers name an answer by its index.
#pragma once

#include <string_view>

// Number of rows; valid indexes are 0..87.
inline constexpr int QX_TEXTOS_RESPOSTA = 88;

// The indexes the hub's handlers name.
enum : int {
  QX_RESP_TRANSACAO_OK = 0,
  QX_RESP_ERRO_GENERICO = 3,
  QX_RESP_TERMINAL_FECHADO = 5,
  QX_RESP_SERVICO_INDISP = 10,
  QX_RESP_TRN_INDEFINIDA = 12,
  QX_RESP_SUBTRN_INDEF = 13,
  QX_RESP_DOC_NAO_EXISTE = 17,
  QX_RESP_DOC_INVALIDO = 18,
  QX_RESP_VALOR_INVALIDO = 29,
  QX_RESP_DATA_INVALIDA = 30,
  QX_RESP_NAO_EXISTE_CONF = 44,
  QX_RESP_ERRO_DESFAZIMENTO = 54,
  QX_RESP_DESFAZ_JA_EFET = 76,
  QX_RESP_FORA_DO_PRAZO = 79,
  QX_RESP_DESFAZ_AGENDADO = 80,
  QX_RESP_DESFAZ_EFETUADO = 81,
  QX_RESP_AGUARDE = 83,
  QX_RESP_ERRO = 86,
};

// One row: the response code ("" for the last row) and the text.
struct QX_TEXTO_RESPOSTA {
  std::string_view codigo;
  std::string_view texto;
};

// Row `indice` of the table, or null for an index outside 0..87. The row is static.
const QX_TEXTO_RESPOSTA* QX_TextoResposta(int indice);
