// TKovraIni: the plain INI files of a configuration module, installation-wide
// (<root>/config/<module>.ini) or per company (<root>/config/empresas/<company>/<module>.ini),
// read and written through the platform's INI front end (qxpr/inifile.h: names without case,
// line-preserving rewrites under the folder's lock).
//
// An accessor is made for one use and freed at once; it holds no open file. Making it and
// freeing it each delete the module's file when it is empty (0 bytes).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferlun {

// Length of the company codes that name folders and files.
inline constexpr std::size_t kTamCodigoEmpresa = 8;

// Longest value LeVar returns, in bytes.
inline constexpr std::size_t kMaxValorIni = 65504;

// What a company code means in a path.
struct EmpresaCaminho {
  bool valida = false;  // false: the code cannot name a path (every operation is refused)
  std::string codigo;   // the 8 characters that name the folder; empty: installation-wide
};

// Returns how `empresa` is used in paths: empty or starting with '*' is the installation-wide
// file; otherwise its first 8 characters, which must all be ASCII letters or digits (a shorter
// code is refused), in upper case: the one spelling of a company wherever it becomes a path.
EmpresaCaminho EmpresaParaCaminho(std::string_view empresa);

class TKovraIni {
 public:
  // Keeps `raiz` (the installation root), the company and the module (the file's name without
  // ".ini"), then runs Existe (an empty file is deleted). Nothing is created.
  TKovraIni(std::string raiz, std::string codigo_empresa, std::string nome_modulo);
  // Runs Existe again: an empty file left behind is deleted.
  ~TKovraIni();

  TKovraIni(const TKovraIni&) = delete;
  TKovraIni& operator=(const TKovraIni&) = delete;

  // True when the file of this accessor (of `empresa` with this module; of `modulo` and
  // `empresa`) exists. A 0-byte file is deleted first and counts as missing; so does a file
  // whose company code is refused.
  bool Existe();
  bool Existe(std::string_view empresa);
  bool Existe(std::string_view modulo, std::string_view empresa);

  // Deletes the file (after giving its owner write permission back). True when it no longer
  // exists afterwards; false for a refused company code.
  bool Remove();
  bool Remove(std::string_view empresa);
  bool Remove(std::string_view modulo, std::string_view empresa);

  // Creates the root, <root>/config and, for a real company, <root>/config/empresas and
  // <root>/config/empresas/<company>. Returns whether the last of them exists; false for a
  // refused company code.
  bool Inicializa(std::string_view empresa);

  // The value of `chave` in `secao` (see ArquivoSec for an empty section), at most
  // kMaxValorIni bytes, or `padrao` when the file, section or key is missing; "" when the file
  // or section cannot be determined.
  std::string LeVar(std::string_view secao, std::string_view chave, std::string_view padrao);
  // LeVar as a signed 32-bit decimal; `padrao` when missing or not such a number.
  std::int32_t LeInt(std::string_view secao, std::string_view chave, std::int32_t padrao);
  // LeInt(…, padrao ? 1 : 0) != 0.
  bool LeBool(std::string_view secao, std::string_view chave, bool padrao);

  // Replaces `lista` with the "key=value" lines of `secao`, in the INI front end's order (by
  // name); returns their
  // number (0, `lista` emptied, when the file or section cannot be determined).
  int LeVars(std::string_view secao, std::vector<std::string>& lista);
  // Replaces `lista` with the section names of the file (by name); returns their number.
  int LeSecs(std::vector<std::string>& lista);
  // Inicializa, then whether the file has section `secao` (names compared without case).
  bool ExisteSetor(std::string_view secao);

  // Inicializa, then sets `chave` of `secao` to `texto` with both names written in lower case.
  // Returns the write's own result: false when the file or section cannot be determined, when
  // the value cannot be stored as given (a CR or LF in it) or when the file cannot be written.
  bool GravaVar(std::string_view secao, std::string_view chave, const std::string& texto);
  bool GravaInt(std::string_view secao, std::string_view chave, std::int32_t valor);
  // Writes "1" or "0".
  bool GravaBool(std::string_view secao, std::string_view chave, bool valor);
  // As GravaVar, with the names written as given.
  bool GravaVar(std::string_view secao, std::string_view chave, const char* caracteres);

  // Deletes `chave` (resp. the whole `secao`). True when the file and section could be
  // determined, whatever became of the file.
  bool RemoveVar(std::string_view secao, std::string_view chave);
  bool RemoveSec(std::string_view secao);

  // The size of the file `caminho` in bytes; 0 when it is missing.
  static std::int64_t TamanhoArquivo(std::string_view caminho);

  // The file of `modulo` and `empresa` under this accessor's root and the section of an
  // operation: `secao` when given, else the company's 8 characters. False (outputs emptied)
  // when the company code is refused, the module name is empty or holds '/', or no section
  // results (no section and the installation-wide file). The company code is taken in upper
  // case. The file is found by the one rule of names (qxpr/path_find.h): the module name in
  // lower case (the hub's spelling) when it exists, else the one name of its folder that
  // matches it ignoring case (the company folder likewise); two such names and none exact
  // refuse the operation. A new file is named in lower case.
  bool ArquivoSec(std::string_view modulo, std::string_view empresa, std::string_view secao,
                  std::string& arquivo, std::string& secao_arquivo) const;

  // The system's text for the error number `codigo`, or "Erro:" and the number when the
  // system has none.
  static std::string FormatAPIMessage(int codigo);

 private:
  // The file of `modulo` and `empresa`, found or to be created; "" when refused (a refused
  // company code or module name, or two files answering to the name, none spelled exactly).
  // When the file was found by its exact spelling, `*visto` is set and `*st` holds its status
  // (both optional).
  std::string ArquivoDe(std::string_view modulo, std::string_view empresa,
                        struct stat* st = nullptr, bool* visto = nullptr) const;

  std::string raiz_;
  std::string codigo_empresa_;
  std::string nome_modulo_;
  std::string arquivo_;  // this accessor's file, resolved once ("" when refused)
};

}  // namespace ferlun
