/*
 * Reads a scenario, an INI-style text of sections and keys, into secoes_, with section and key
 * names normalized. Interpreta checks every key by applying it alone to a throwaway Regra, and it
 * replaces `*out` only when all keys pass. Decide then builds the Regra for one request. It turns
 * the network code, stage and value into an ordered list of section names, from the most specific
 * down to "padrao", and takes each key from the first listed section that has it. So Le or
 * Interpreta must run before Decide.
 */
#include "kovsim/cenario.h"

#include <cctype>
#include <charconv>
#include <iterator>

#include "kovsim/arquivo.h"
#include "kovsim/resposta.h"
#include "qxpr/inifile_line.h"

namespace kovsim {

namespace {

// 24 h in milliseconds is 86,400,000, which fits in an int.
constexpr int kAtrasoMaximoMs = 24 * 3600 * 1000;
constexpr int kCopiasMaximo = 10;
constexpr int kModuloMaximo = 1035;

// Lower case, blanks trimmed and runs of blanks made one space, so "[ 271  Final ]" and
// "[271 final]" are the same section.
std::string Normaliza(std::string_view s) {
  std::string out;
  bool branco = false;
  for (char c : s) {
    if (qxpr::IsIniBlank(c)) {
      branco = !out.empty();
      continue;
    }
    if (branco) out.push_back(' ');
    branco = false;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

std::string Maiusculas(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool Inteiro(std::string_view s, int minimo, int maximo, int* out) {
  int v = 0;
  // The whole text must be the number: a blank, a '+' or a trailing character fails, while a
  // leading '-' and leading zeros parse. Both bounds are inclusive.
  const auto [fim, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || fim != s.data() + s.size() || v < minimo || v > maximo) return false;
  *out = v;
  return true;
}

// Applies one key to `r`; false when its value is not understood.
bool Aplica(const std::string& chave, const std::string& valor, Regra* r) {
  if (chave == "acao") {
    // Only the action's value is normalized, so "Aprova" and " aprova " both match.
    const std::string v = Normaliza(valor);
    if (v == "aprova") r->acao = Acao::Aprova;
    else if (v == "nega") r->acao = Acao::Nega;
    else if (v == "ignora") r->acao = Acao::Ignora;
    else return false;
    return true;
  }
  int n = 0;
  if (chave == "status") {
    // Status 0 is refused. The range is 1..255.
    if (!Inteiro(valor, 1, 255, &n)) return false;
    r->status = static_cast<std::uint8_t>(n);
    return true;
  }
  if (chave == "codigo") {
    // The code must be exactly 2 characters and is kept as written, without normalizing.
    if (valor.size() != 2) return false;
    r->codigo = valor;
    return true;
  }
  if (chave == "atraso_ms") return Inteiro(valor, 0, kAtrasoMaximoMs, &r->atraso_ms);
  if (chave == "copias") return Inteiro(valor, 1, kCopiasMaximo, &r->copias);
  if (chave == "repete") return Inteiro(valor, 0, 100, &r->repete);
  if (chave == "retem") {
    if (valor.empty() || valor.find('/') != std::string::npos) return false;
    r->retem = valor;
    return true;
  }
  if (chave == "codrede") return Inteiro(valor, 0, kModuloMaximo, &r->codrede);
  if (chave == "origem") {
    // A 2-digit value such as "07" parses as a number first, so it goes through CodigoModulo(7).
    // Only 2-character values that are not numbers in range are kept raw.
    if (Inteiro(valor, 0, kModuloMaximo, &n)) {
      r->origem = CodigoModulo(n);
    } else if (valor.size() == 2) {
      r->origem = valor;  // raw: lets a scenario send codes the hub must refuse
    } else {
      return false;
    }
    return true;
  }
  if (chave == "omite") {
    // A repeated "omite" replaces the earlier set rather than adding to it.
    r->omite.clear();
    std::string_view resto = valor;
    while (!resto.empty()) {
      const std::size_t virgula = resto.find(',');
      // Each item is normalized and upper-cased, and empty items are skipped. For example, "a, ,b
      // c" gives {"A", "B C"}, and an empty value gives an empty set.
      const std::string item = Maiusculas(Normaliza(resto.substr(0, virgula)));
      if (!item.empty()) r->omite.insert(item);
      resto = virgula == std::string_view::npos ? std::string_view() : resto.substr(virgula + 1);
    }
    return true;
  }
  if (chave == "atualizatrn") {
    if (valor.find(';') != std::string::npos) return false;
    r->atualizatrn = valor;
    return true;
  }
  if (chave == "texto") {
    if (valor.size() > 254) return false;
    r->texto = valor;
    return true;
  }
  // The key arrives already lower-cased, so the service name is upper-cased again here. "servico."
  // alone (8 characters) is refused.
  if (chave.rfind("servico.", 0) == 0 && chave.size() > 8) {
    r->servicos[Maiusculas(chave.substr(8))] = valor;
    return true;
  }
  return false;
}

}  // namespace

// The lookup is case-insensitive through upper-casing. Blanks in `c` are not normalized the way
// the stored items were.
bool Regra::Omite(std::string_view c) const { return omite.count(Maiusculas(c)) != 0; }

std::string_view NomeEtapa(Etapa etapa) {
  switch (etapa) {
    case Etapa::Inicio: return "inicio";
    case Etapa::Final: return "final";
    case Etapa::Nenhuma: break;
  }
  // Etapa::Nenhuma gives an empty name, and Decide then leaves out every section that includes a
  // stage.
  return "";
}

QX_RESULT Cenario::Le(const char* path, Cenario* out, std::string* erro) {
  if (path == nullptr || out == nullptr) return QX_EINVAL;
  std::string texto;
  const QX_RESULT rc = LeArquivo(path, &texto);
  if (rc != QX_OK) {
    // The message names the file, while the return value keeps the runtime's reason.
    if (erro != nullptr) *erro = std::string("cannot read ") + path;
    return rc;
  }
  return Interpreta(texto, out, erro);
}

QX_RESULT Cenario::Interpreta(std::string_view texto, Cenario* out, std::string* erro) {
  if (out == nullptr) return QX_EINVAL;
  Cenario c;
  Chaves* atual = nullptr;  // keys before the first section header are ignored
  while (!texto.empty()) {
    // Either CR or LF ends a line, so a CRLF ending also yields an empty line in between.
    std::size_t fim = texto.find_first_of("\r\n");
    const std::string_view linha = texto.substr(0, fim);
    texto = fim == std::string_view::npos ? std::string_view() : texto.substr(fim + 1);
    const qxpr::IniLine l = qxpr::ParseIniLine(linha, true);
    if (l.kind == qxpr::IniLineKind::kSection) {
      // A repeated header returns to the same section, and its keys merge with the earlier ones. A
      // repeated key keeps the later value. The pointer into secoes_ stays valid as other sections
      // are added, because elements of a map do not move on insertion.
      atual = &c.secoes_[Normaliza(l.name)];
    } else if (l.kind == qxpr::IniLineKind::kKey && atual != nullptr) {
      (*atual)[Normaliza(l.name)] = std::string(l.value);
    }
  }
  const QX_RESULT rc = Valida(c, erro);
  // On failure the scenario is dropped and `*out` keeps its old content.
  if (rc == QX_OK) *out = std::move(c);
  return rc;
}

// Every key of every section must apply on its own, so a typing error is found at start and
// not at the first answer that reaches it.
QX_RESULT Cenario::Valida(const Cenario& c, std::string* erro) {
  for (const auto& [secao, chaves] : c.secoes_) {
    for (const auto& [chave, valor] : chaves) {
      Regra r;
      if (!Aplica(chave, valor, &r)) {
        if (erro != nullptr) *erro = "[" + secao + "] " + chave + "=" + valor;
        return QX_EINVAL;
      }
    }
  }
  return QX_OK;
}

// The names are tried in order, and the first section holding the key wins. Empty names are
// skipped.
const std::string* Cenario::Busca(const std::string* nomes, int n, const std::string& chave) const {
  for (int i = 0; i < n; ++i) {
    if (nomes[i].empty()) continue;
    const auto s = secoes_.find(nomes[i]);
    if (s == secoes_.end()) continue;
    const auto k = s->second.find(chave);
    if (k != s->second.end()) return &k->second;
  }
  return nullptr;
}

Regra Cenario::Decide(int rede, Etapa etapa, std::string_view valor) const {
  const std::string r = std::to_string(rede);
  const std::string e(NomeEtapa(etapa));
  // Worked example: rede 271, Etapa::Final and valor "100" give the names "valor 100 271 final",
  // "valor 100 271", "valor 100", "271 final", "271" and "padrao". A value section therefore
  // outranks a network-and-stage section.
  const std::string v = valor.empty() ? std::string() : "valor " + Normaliza(valor);
  const std::string nomes[] = {
      v.empty() || e.empty() ? "" : v + " " + r + " " + e,
      v.empty() ? "" : v + " " + r,
      v,
      e.empty() ? "" : r + " " + e,
      r,
      "padrao",
  };
  constexpr int kNomes = static_cast<int>(std::size(nomes));

  // Every key that any section names, resolved from the most specific section.
  std::set<std::string> chaves;
  for (const std::string& nome : nomes) {
    const auto s = nome.empty() ? secoes_.end() : secoes_.find(nome);
    if (s == secoes_.end()) continue;
    for (const auto& kv : s->second) chaves.insert(kv.first);
  }
  Regra regra;
  // The refusal's defaults depend on the action, so it is applied first.
  if (const std::string* a = Busca(nomes, kNomes, "acao")) Aplica("acao", *a, &regra);
  if (regra.acao == Acao::Nega) regra.codigo = "05";
  for (const std::string& chave : chaves) {
    if (chave == "acao") continue;
    if (const std::string* valor_chave = Busca(nomes, kNomes, chave)) {
      Aplica(chave, *valor_chave, &regra);
    }
  }
  // A key named by no listed section keeps its Regra default.
  return regra;
}

}  // namespace kovsim
