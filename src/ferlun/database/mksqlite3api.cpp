/*
 * Loads the SQLite library from an absolute path under the installation root and binds its entry
 * points once, under a mutex. CaminhoBiblioteca fixes the path at construction, and
 * CheckSqliteLoaded loads the library on first use. It fills a local TSqlite3Funcs with one
 * pointer per FERLUN_MKSQLITE3_ENTRADAS entry and stores it in funcs_ only when every pointer is
 * bound, so every later call returns that cached set. Every failure is raised as EMkSqlite.
 */
#include "ferlun/database/mksqlite3api.h"

#include <array>
#include <string>
#include <utility>

#include "ferlun/database/mk_sqlite_erro.h"
#include "ferlun/messages/tabela_msg_modulos.h"
#include "ferlun/messages/tabela_msg_modulos.h"

namespace ferlun {

namespace {

constexpr int kMsgSqliteNaoEncontrada = 43;

// <raiz>/aplic.win/<the file SQLITEDLL stands for>, absolute.
std::filesystem::path CaminhoBiblioteca(const std::filesystem::path& raiz) {
  std::array<char, 256> arquivo{};
  const std::string nome(SQLITEDLL);
  // If the name cannot be mapped under the runtime's library-name rule, the path is left empty,
  // and CheckSqliteLoaded then raises the not-found message.
  if (QX_DllFileName(nome.c_str(), arquivo.data(), arquivo.size()) != QX_OK) return {};
  std::error_code ec;
  std::filesystem::path base = std::filesystem::absolute(raiz, ec);
  // When the path cannot be made absolute, the root is used as given.
  if (ec) base = raiz;
  return base / "aplic.win" / arquivo.data();
}

}  // namespace

TMksqlite3Api::TMksqlite3Api(std::filesystem::path raiz,
                             std::function<std::string(int)> texto_mensagem)
    : biblioteca_(CaminhoBiblioteca(raiz)), texto_mensagem_(std::move(texto_mensagem)) {}

const TSqlite3Funcs& TMksqlite3Api::CheckSqliteLoaded() {
  std::lock_guard<std::mutex> trava(mu_);
  // Once bound, the cached set is returned without touching the library again.
  if (funcs_) return *funcs_;
  if (!lib_.is_loaded()) {
    const std::string caminho = biblioteca_.string();
    if (caminho.empty() || lib_.Load(caminho.c_str(), QX_DLL_SEARCH_OWN_DIR) != QX_OK) {
      // The callback supplies the current text when one was given; otherwise the module table is
      // used, whose entries start at index 0, hence the -1.
      const std::string texto(texto_mensagem_
                                  ? texto_mensagem_(kMsgSqliteNaoEncontrada)
                                  : Tabela_Msg_Modulos()[kMsgSqliteNaoEncontrada - 1].texto);
      throw EMkSqlite(texto);
    }
  }
  // Binding into a local keeps funcs_ empty if any entry is missing, and Free lets the next call
  // load and bind afresh.
  TSqlite3Funcs f;
#define FERLUN_MKSQLITE3_LIGA(nome)                                 \
  if (lib_.Function(#nome, &f.nome) != QX_OK || f.nome == nullptr) { \
    lib_.Free();                                                     \
    throw EMkSqlite("sqlite missing function " #nome);               \
  }
  // Expands to one check per entry point in listed order, so the first missing one is the one
  // named.
  FERLUN_MKSQLITE3_ENTRADAS(FERLUN_MKSQLITE3_LIGA)
#undef FERLUN_MKSQLITE3_LIGA
  funcs_ = f;
  return *funcs_;
}

}  // namespace ferlun
