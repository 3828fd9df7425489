// The current texts of the message catalogue: the original texts, replaced where a translation
// file supplies a fitting one.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "ferlun/messages/tabela_msg_modulos.h"

namespace ferlun {

// The messages the package fills in with values (printf-style): 309 (a code), 310 (a file and
// a code) and 690 (a folder). A translation of one of them must ask for the same values; the
// text of any other message is never used as a format, so its translation is taken as written.
inline constexpr std::array<int, 3> kMensagensFormatadas = {309, 310, 690};

// Longest translated text taken, in bytes; a longer value is cut on a character boundary.
inline constexpr std::size_t kMaxTextoTraducao = 4095;

// Returns the translation file the installation under `raiz` names: key NomeArqTraducao of
// section [CfKovra] of config/tabtraducao.ini (the file found in any case of its name), taken
// as a path written in configuration files (see CaminhoLocal; a relative one is in the config
// folder). The file itself may not exist. Empty when the table or the key is missing or empty.
std::filesystem::path NomeArquivoTraducao(const std::filesystem::path& raiz);

class CatalogoMsg {
 public:
  // Starts with the original text of every message.
  CatalogoMsg();

  CatalogoMsg(const CatalogoMsg&) = delete;
  CatalogoMsg& operator=(const CatalogoMsg&) = delete;

  // Puts the original text of every message back, whatever was translated.
  void Restaura();

  // Returns the current text of message `numero`; empty for numbers outside 1..kNumMensagens.
  // The view stays valid until the next change of this catalogue.
  std::string_view Texto(int numero) const;

  // Reads section [TabTraducao] of the translation file `arquivo` and, for each message 1 to
  // kNumMensagens in order, takes the value of its key as the message's text when the value is
  // not empty, is well-formed UTF-8 and, for the messages of kMensagensFormatadas, asks for the
  // same printf-style directives as the original text (a text filled in with values must never
  // receive a translation that asks for others). Other values leave the current text as it
  // is. Applying a file again applies it over the current texts. A missing or unreadable file
  // changes nothing.
  // Returns the number of messages whose value was taken.
  int AplicaTraducao(const std::filesystem::path& arquivo);

  // Loads the translation the installation under `raiz` names (NomeArquivoTraducao, the file
  // found in any case of its name): when it names an existing file, AplicaTraducao on it.
  // Returns the number of messages whose value was taken; 0 when something is missing.
  int CarregaMsg(const std::filesystem::path& raiz);

 private:
  std::array<std::string, kNumMensagens> textos_;
};

}  // namespace ferlun
