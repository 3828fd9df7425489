// The caption translator of the package's screens: texts looked up in the screen translation
// file (the ".esp" file) and, where that has none, in the installation's general translation
// file, whose answers are written into the ".esp" file for a translator to edit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace ferlun {

// Returns the screen translation file of the general translation file `traducao`: the same path
// with the extension ".esp" (an existing file found in any case of its name, else that exact
// spelling). Empty when `traducao` is empty.
std::filesystem::path ArquivoEsp(const std::filesystem::path& traducao);

class TInternacional {
 public:
  // Works on the screen translation file `arquivo` and the general translation file
  // `traducao` for the host title `titulo`; the files are read and written at each call. An
  // empty `arquivo` means none: TextoML answers its default and TextoMLForm changes nothing.
  // An empty or missing `traducao` means no general translation.
  TInternacional(std::filesystem::path arquivo, std::string titulo,
                 std::filesystem::path traducao);

  // The translator of the installation under `raiz`: the general translation file it names
  // (NomeArquivoTraducao) and its ".esp" file (ArquivoEsp).
  static TInternacional DaInstalacao(const std::filesystem::path& raiz, std::string titulo);

  const std::filesystem::path& Arquivo() const { return arquivo_; }
  const std::filesystem::path& Traducao() const { return traducao_; }
  const std::string& Titulo() const { return titulo_; }

  // Returns the value of `chave` in the section Titulo() + "." + `secao` of the ".esp" file.
  // When the key is absent, writes `padrao` there (enclosed in double quotes by the INI
  // library wherever blanks at either end would otherwise be lost, so it reads back exactly)
  // and returns `padrao`. A value that is not well-formed UTF-8, no ".esp" file, or a key the
  // INI library cannot hold give `padrao` with nothing written.
  std::string TextoML(std::string_view secao, std::string_view chave,
                      std::string_view padrao) const;

  // Translates the captions of `form` and its components in place (see docs/ferlun.md for the
  // widgets and keys): each text is the ".esp" value under section Titulo() + "." + the form's
  // objectName and the component's key when that value is not empty; otherwise the answer of
  // VerificaIdioma("Geral", text), which is then written into the ".esp" file. A form or
  // component without a name, an empty text, or a missing general translation file leave the
  // text as it is and write nothing. Never throws for a file that cannot be read or written.
  void TextoMLForm(QWidget& form) const;

  // Returns the translation of `texto` in section `secao` of the general translation file, or
  // `texto` itself when the file is missing or has none. An about-box text (the text up to and
  // including its first "-" is "sobre -" or "acerca de -" in any case) translates its part up
  // to and including the first ":" and keeps the rest as it is; with no ":" the whole text is
  // looked up.
  std::string VerificaIdioma(std::string_view secao, std::string_view texto) const;

 private:
  // As VerificaIdioma, but nullopt when there is no general translation file.
  std::optional<std::string> Traduz(std::string_view secao, std::string_view texto) const;

  // The text to show for `texto` under key `chave` of the form section `secao` (see
  // TextoMLForm); nullopt leaves the text as it is.
  std::optional<std::string> TextoComponente(std::string_view secao, std::string_view chave,
                                             std::string_view texto) const;

  std::filesystem::path arquivo_;
  std::string titulo_;
  std::filesystem::path traducao_;
};

}  // namespace ferlun
