// The scenario of the switch simulator: what it answers, per network, leg and transaction.
//
// A scenario is an INI file. Each section gives keys for a set of answers; an answer takes each
// key from the most specific section that has it, in this order (N the network answering, E the
// leg of CardQX, "inicio" or "final", V the transaction's amount as the terminal sent it):
//
//   [valor V N E]   [valor V N]   [valor V]   [N E]   [N]   [padrao]
//
// Acquirer networks have one leg, so only the forms without E apply to them. Keys (all
// optional; names and values as docs/kovsim.md lists them):
//
//   acao       aprova (default) | nega | ignora (never answer)
//   status     status byte of a refusal, 1-255 (default 131)
//   codigo     response code in service H: 2 characters (default "00", or "05" for nega)
//   atraso_ms  wait this long before answering (default 0)
//   copias     send the answer this many times, 1-10 (default 1)
//   repete     percent of answers (0-100) sent once more, at random (default 0)
//   retem      hold the answer, once due, until a file of this name exists in the record
//              folder (no '/'; the working folder without a record folder)
//   origem     origin module in H and Z: a network number 0-1035, or 2 raw characters
//   omite      services left out, separated by ',': codes ("H", "Z", "5", "Q129", ...) or
//              "5.ATUALIZATRN" / "5.CODREDE" for one item of service 5
//   codrede    the acquirer network CardQX names (default 229)
//   atualizatrn the ATUALIZATRN value CardQX gives (default: a number of the simulator)
//   texto      display text (service D) of the answer
//   servico.C  the data of service C (code C), replacing the simulator's or adding one
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "qxpr/result.h"

namespace kovsim {

enum class Acao { Aprova, Nega, Ignora };

// The leg of a request to CardQX; acquirer requests have none.
enum class Etapa { Nenhuma, Inicio, Final };

// How to answer one request.
struct Regra {
  Acao acao = Acao::Aprova;
  std::uint8_t status = 131;       // header byte 2 of a refusal
  std::string codigo = "00";       // response code in H
  int atraso_ms = 0;
  int copias = 1;
  int repete = 0;                  // percent of answers sent once more
  std::string retem;               // file whose existence releases the answer ("" = none)
  std::optional<std::string> origem;  // the 2-character origin code, when not the network's own
  std::set<std::string> omite;        // upper-case codes, "5.ATUALIZATRN", "5.CODREDE"
  int codrede = 229;
  std::string atualizatrn;            // "" = the simulator chooses
  std::optional<std::string> texto;   // "" = no display text
  std::map<std::string, std::string> servicos;  // upper-case code -> data

  // True when the service of code `codigo` (compared without regard to case) is left out.
  bool Omite(std::string_view codigo) const;
};

class Cenario {
 public:
  // An empty scenario: every request is approved with the simulator's defaults.
  Cenario() = default;

  // Reads the scenario file `path` into `*out`.
  //   QX_OK; QX_EINVAL for a null argument or a value that is not understood (`*erro`, when
  //   not null, names the section and the key); QX_ENOENT when the file does not exist.
  static QX_RESULT Le(const char* path, Cenario* out, std::string* erro);

  // Parses a scenario from the INI text `texto` (as a file would hold it). Results as Le.
  static QX_RESULT Interpreta(std::string_view texto, Cenario* out, std::string* erro);

  // The rule for the answer of network `rede` at leg `etapa` to a transaction of amount
  // `valor` ("" when unknown). Values were checked when the scenario was read.
  Regra Decide(int rede, Etapa etapa, std::string_view valor) const;

 private:
  using Chaves = std::map<std::string, std::string>;  // lower-case key -> value
  // The first value of `chave` in the sections `nomes`, in order; null when none has it.
  const std::string* Busca(const std::string* nomes, int n, const std::string& chave) const;
  static QX_RESULT Valida(const Cenario& c, std::string* erro);

  std::map<std::string, Chaves> secoes_;  // normalised section name -> keys
};

// The name of leg `etapa` in section names ("inicio", "final", "").
std::string_view NomeEtapa(Etapa etapa);

}  // namespace kovsim
