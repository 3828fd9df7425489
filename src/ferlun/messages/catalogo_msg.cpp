/*
 * Keeps the current message texts in a fixed array filled from Tabela_Msg_Modulos, and replaces
 * entries with values read from a translation INI file. CarregaMsg finds that file through
 * config/tabtraducao.ini (NomeArquivoTraducao), then AplicaTraducao reads each message's key from
 * section [TabTraducao] through LeValor. A value is kept only when it is not empty, is valid UTF-8
 * and, for the numbers in kMensagensFormatadas, has the same directives as the original. Restaura
 * copies every original text back.
 */
#include "ferlun/messages/catalogo_msg.h"

#include <algorithm>
#include <vector>

#include "ferlun/helpers/caminho.h"
#include "ferlun/helpers/texto_utf8.h"
#include "ferlun/messages/diretivas_formato.h"
#include "qxpr/inifile.h"

namespace ferlun {

namespace {

// Reads `key` of `section` in `arquivo`; a value that filled the buffer is cut back to its last
// whole character. Returns "" for a missing key or file.
std::string LeValor(const char* section, const char* key, const std::string& arquivo) {
  // The buffer holds one byte past the limit plus the NUL, so a value longer than
  // kMaxTextoTraducao shows up as n above it. For example, 4094 'a' followed by "ção" is 4100
  // bytes and reads as 4096. The two-byte "ç" would end at byte 4096, so the cut keeps only the
  // 4094 'a'.
  std::vector<char> buf(kMaxTextoTraducao + 2);
  const std::size_t n =
      QX_InifileGetString(section, key, "", buf.data(), buf.size(), arquivo.c_str());
  std::string_view valor(buf.data(), n);
  if (valor.size() > kMaxTextoTraducao) valor = valor.substr(0, CorteUtf8(valor, kMaxTextoTraducao));
  return std::string(valor);
}

// True when the package fills message `numero` in with values.
bool Formatada(int numero) {
  return std::find(kMensagensFormatadas.begin(), kMensagensFormatadas.end(), numero) !=
         kMensagensFormatadas.end();
}

}  // namespace

CatalogoMsg::CatalogoMsg() { Restaura(); }

void CatalogoMsg::Restaura() {
  const TAB_MSG_MODULOS& tabela = Tabela_Msg_Modulos();
  // Entry i is message i + 1, and the table and textos_ both have kNumMensagens entries.
  for (std::size_t i = 0; i < tabela.size(); ++i) textos_[i] = tabela[i].texto;
}

std::string_view CatalogoMsg::Texto(int numero) const {
  if (numero < 1 || numero > kNumMensagens) return {};
  return textos_[static_cast<std::size_t>(numero - 1)];
}

int CatalogoMsg::AplicaTraducao(const std::filesystem::path& arquivo) {
  std::error_code ec;
  // A missing path or one that is not a regular file returns 0 with every text unchanged. The
  // error_code form keeps a filesystem error from throwing.
  if (!std::filesystem::is_regular_file(arquivo, ec)) return 0;
  const std::string nome = arquivo.string();
  const TAB_MSG_MODULOS& tabela = Tabela_Msg_Modulos();
  int tomadas = 0;
  for (std::size_t i = 0; i < tabela.size(); ++i) {
    // Only message 173 has an empty key, so no translation can reach it.
    if (tabela[i].chave.empty()) continue;
    const std::string chave(tabela[i].chave);
    std::string valor = LeValor("TabTraducao", chave.c_str(), nome);
    if (valor.empty() || !Utf8Valido(valor)) continue;
    // The number checked is i + 1, matching the entries of kMensagensFormatadas, which are message
    // numbers.
    if (Formatada(static_cast<int>(i) + 1) && !MesmasDiretivas(tabela[i].texto, valor)) continue;
    textos_[i] = std::move(valor);
    ++tomadas;
  }
  return tomadas;
}

std::filesystem::path NomeArquivoTraducao(const std::filesystem::path& raiz) {
  const std::filesystem::path config = raiz / "config";
  const std::filesystem::path tabela = LocalizaArquivo(config / "tabtraducao.ini");
  if (tabela.empty()) return {};
  const std::string nome = LeValor("CfKovra", "NomeArqTraducao", tabela.string());
  if (nome.empty()) return {};
  // A relative name is taken in the config folder, and an absolute one stands as written.
  return CaminhoLocal(nome, raiz, config);
}

int CatalogoMsg::CarregaMsg(const std::filesystem::path& raiz) {
  const std::filesystem::path nome = NomeArquivoTraducao(raiz);
  if (nome.empty()) return 0;
  const std::filesystem::path arquivo = LocalizaArquivo(nome);
  if (arquivo.empty()) return 0;
  return AplicaTraducao(arquivo);
}

}  // namespace ferlun
