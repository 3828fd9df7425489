// The configuration package as the host program drives it: the library loaded by file name,
// its C entry points looked up by name, and the records of the host interface built and read
// byte by byte (ferlun/host/registros_host.h), as any separately built host would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ferlun/ferlun.h"
#include "qxpr/shared_lib.h"

class QWidget;

namespace cfkovra {

// What ObtemInformacoes describes, read from the module record.
struct InfoModulo {
  std::string versao;
  std::string nome_curto;
  std::string descricao;
  std::uint16_t rede = 0;
  std::string caption_tela;
  std::string classe_tela;
  std::string titulo_janela;
};

// The answer of DadosEmpresa: the record's result and the lines of the buffer.
struct ResultadoDados {
  std::int16_t resultado = 0;
  std::vector<std::string> linhas;
};

// The host's callback function as the service record carries it.
using FuncaoCallBack = FERLUN_FUNCAO_CALLBACK;

// A loaded package. Made by Carrega; the destructor calls DescarregaPacote and unloads the
// library, so every widget the package made must be gone before it.
class PacoteHost {
 public:
  // Loads the library `arquivo` (relative names against the working folder), looks up every
  // entry point and calls CarregaPacote. Returns the package, or null with `erro` saying what
  // failed: the file that could not be loaded, or the entry point it does not export.
  static std::unique_ptr<PacoteHost> Carrega(const std::string& arquivo, std::string& erro);

  ~PacoteHost();
  PacoteHost(const PacoteHost&) = delete;
  PacoteHost& operator=(const PacoteHost&) = delete;

  // Calls ObtemInformacoes on a zeroed record and returns its fields.
  InfoModulo ObtemInformacoes();

  // Message `numero` after CarregaMsg ("" for a number the catalogue does not have).
  std::string Mensagem(std::int32_t numero);

  // Calls DadosEmpresa with `operacao`, `empresa` (at most 8 characters are sent) and a buffer
  // of `tamanho` bytes holding `linhas` as zero-terminated lines and the closing empty line,
  // cut at `tamanho`. Returns the record's result and the lines the buffer holds afterwards
  // (read within `tamanho` up to the first empty line).
  ResultadoDados Dados(std::uint16_t operacao, const std::string& empresa,
                       const std::vector<std::string>& linhas, std::int32_t tamanho);

  // Hands over the service record: `nivel` as NivelUsuario, `funcao` as FuncaoCallBack.
  void CallBackInformacoes(std::int16_t nivel, FuncaoCallBack funcao);

  // The screen of class `classe` made by the package with parent `pai`; null when the package
  // does not know the class. The widget belongs to `pai` (the caller when `pai` is null).
  QWidget* CriaTela(const std::string& classe, QWidget* pai);

 private:
  PacoteHost() = default;

  qxpr::SharedLibrary biblioteca_;
  FERLUN_CARREGA_PACOTE carrega_pacote_ = nullptr;
  FERLUN_DESCARREGA_PACOTE descarrega_pacote_ = nullptr;
  FERLUN_LE_MENSAGENS le_mensagens_ = nullptr;
  FERLUN_CARREGA_MSG carrega_msg_ = nullptr;
  FERLUN_OBTEM_INFORMACOES obtem_informacoes_ = nullptr;
  FERLUN_CALLBACK_INFORMACOES callback_informacoes_ = nullptr;
  FERLUN_DADOS_EMPRESA dados_empresa_ = nullptr;
  FERLUN_CRIA_TELA cria_tela_ = nullptr;
};

// Lines of a TDadosCfg text buffer: zero-terminated lines from the start of `buffer` up to the
// first empty one, never reading past its end (an unterminated last line is taken as it is).
std::vector<std::string> LinhasDoBuffer(const std::vector<char>& buffer);

}  // namespace cfkovra
