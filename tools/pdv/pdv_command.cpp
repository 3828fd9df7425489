/*
 * Parses a kovpdv command line into a command, a map of options and the ordered --field strings,
 * builds the one request that command names, sends it on the hub's queue and, when that kind is
 * answered, waits for and prints the answers. Analisa parses; Numero, Opcao and Tem read options
 * with their defaults. Monta chooses the builder and records whether an answer, and a final
 * answer, is expected. ExecutaPdv ties these together and maps each failure to an exit status. The
 * load command bypasses all of this and goes to ExecutaCargaComando.
 */
#include "pdv/pdv_command.h"

#include <unistd.h>

#include <charconv>
#include <climits>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdv/pdv_load.h"
#include "pdv/pdv_message.h"
#include "pdv/pdv_queue.h"
#include "qxpr/default_root.h"

namespace pdv {

namespace {

// Printed on err for an empty or unknown command, and on out when help is asked for.
constexpr char kUso[] =
    "usage: kovpdv <command> [options]\n"
    "commands:\n"
    "  open       open the terminal (--silent: sub-kind 3, no answer)\n"
    "  close      close the terminal (--silent: sub-kind 4, no answer)\n"
    "  transact   a wallet transaction: --type 2|3|4 --amount A --product P [--sixth S]\n"
    "             [--doc D --date DDMM] [--adm a;b;...] [--field1 F] [--field2 F] [--field4 F]\n"
    "             [--subkind N]\n"
    "  confirm    confirm a transaction: --z <the answer's Z service, 12 characters>\n"
    "  undo       non-confirmation: --z Z [--reason C]\n"
    "  reverse    reversal of the transaction --number N [--reason C]\n"
    "  load       many terminals at once, with counts and latencies (kovpdv load --help)\n"
    "options of every command:\n"
    "  --root DIR       installation root (default: KOVRA_DIR, else " KOVRA_DEFAULT_ROOT ")\n"
    "  --company CODE   company code (required)\n"
    "  --terminal CODE  terminal code (required)\n"
    "  --route NNN      route number, three digits (default 001)\n"
    "  --number N       request number 0-255 (default 1)\n"
    "  --timeout S      seconds to wait for the hub and its answer (default 60; 0: no limit)\n"
    "  --module N       the hub's module number (default 329)\n"
    "  --timestamp      send the current time as TimeStamp: (--timestamp-value N: that value)\n"
    "  --field TEXT     one more body string (repeatable)\n";

// Options that take no value.
bool SemValor(std::string_view nome) { return nome == "--silent" || nome == "--timestamp"; }

// A repeated option keeps its last value, except --field, whose values all accumulate in order.
struct Linha {
  std::string comando;
  // The transparent comparator lets find and count take a string_view without building a string.
  std::map<std::string, std::string, std::less<>> opcoes;
  std::vector<std::string> campos;  // --field, in order
};

// Expects a non-empty `args`; ExecutaPdv checks that first. The token after a value option is
// taken as its value whatever it is, so "--z --silent" makes "--silent" the Z value.
std::optional<Linha> Analisa(std::span<const std::string_view> args, std::ostream& err) {
  Linha l;
  l.comando = std::string(args.front());
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // substr on a shorter token yields the whole token, so "-" and "" are refused as well.
    if (a.substr(0, 2) != "--") {
      err << "kovpdv: unexpected argument '" << a << "'\n";
      return std::nullopt;
    }
    if (SemValor(a)) {
      l.opcoes[std::string(a)] = "";
      continue;
    }
    if (i + 1 >= args.size()) {
      err << "kovpdv: option " << a << " needs a value\n";
      return std::nullopt;
    }
    const std::string valor(args[++i]);
    if (a == "--field") {
      l.campos.push_back(valor);
    } else {
      l.opcoes[std::string(a)] = valor;
    }
  }
  return l;
}

// An absent option yields `padrao` without a range check. A present one must parse completely and
// fall within the range: "12x" fails because parsing stops before the end, and "-1" fails against
// a minimum of 0.
bool Numero(const Linha& l, std::string_view nome, long minimo, long maximo, long padrao,
            long* out, std::ostream& err) {
  const auto it = l.opcoes.find(nome);
  if (it == l.opcoes.end()) {
    *out = padrao;
    return true;
  }
  const std::string& s = it->second;
  long v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < minimo || v > maximo) {
    err << "kovpdv: " << nome << " must be a number from " << minimo << " to " << maximo << "\n";
    return false;
  }
  *out = v;
  return true;
}

std::string Opcao(const Linha& l, std::string_view nome, std::string padrao = {}) {
  const auto it = l.opcoes.find(nome);
  return it == l.opcoes.end() ? padrao : it->second;
}

bool Tem(const Linha& l, std::string_view nome) { return l.opcoes.count(nome) != 0; }

// Splits on every ';' and keeps empty pieces: "a;;b" gives "a", "", "b", and "" gives one empty
// string.
std::vector<std::string> Divide(const std::string& s) {
  std::vector<std::string> out;
  std::size_t ini = 0;
  for (;;) {
    const std::size_t fim = s.find(';', ini);
    out.push_back(s.substr(ini, fim == std::string::npos ? std::string::npos : fim - ini));
    if (fim == std::string::npos) return out;
    ini = fim + 1;
  }
}

// What one sub-command sends and whether the hub answers it.
struct Pedido {
  Bytes msg;
  bool espera_resposta = false;
  bool espera_final = false;  // a transaction: interim "Aguarde..." answers come first
};

// Unknown commands alone return QX_ENOENT, so the caller can tell them apart from a request that
// failed to build. confirm and undo leave both wait flags false, so their answers are never
// awaited.
QX_RESULT Monta(const Linha& l, const Terminal& t, std::uint8_t numero, const Extras& e,
                Pedido* p, std::ostream& err) {
  const bool silencioso = Tem(l, "--silent");
  if (l.comando == "open" || l.comando == "close") {
    const bool abre = l.comando == "open";
    const std::uint8_t sub = abre ? (silencioso ? kSubAbreSemResposta : kSubAbre)
                                  : (silencioso ? kSubFechaSemResposta : kSubFecha);
    p->espera_resposta = !silencioso;
    return MontaTerminal(t, sub, numero, e, &p->msg);
  }
  if (l.comando == "transact") {
    Transacao trn;
    long tipo = 0;
    long sub = 0;
    if (!Numero(l, "--type", 0, 255, 2, &tipo, err) ||
        !Numero(l, "--subkind", 0, 255, kSubCarteiraDigital, &sub, err)) {
      return QX_EINVAL;
    }
    trn.tipo = static_cast<int>(tipo);
    trn.subtipo = static_cast<std::uint8_t>(sub);
    // Without --field1, the field keeps Transacao's own default.
    trn.campo1 = Opcao(l, "--field1", trn.campo1);
    trn.campo2 = Opcao(l, "--field2");
    trn.campo4 = Opcao(l, "--field4");
    trn.produto = Opcao(l, "--product");
    trn.sexta = Opcao(l, "--sixth");
    trn.valor = Opcao(l, "--amount");
    trn.documento = Opcao(l, "--doc");
    trn.data = Opcao(l, "--date");
    if (Tem(l, "--adm")) trn.adm = Divide(Opcao(l, "--adm"));
    p->espera_resposta = true;
    p->espera_final = true;
    return MontaTransacao(t, numero, trn, e, &p->msg);
  }
  if (l.comando == "confirm" || l.comando == "undo") {
    if (!Tem(l, "--z")) {
      err << "kovpdv: " << l.comando << " needs --z\n";
      return QX_EINVAL;
    }
    return MontaConfirmacao(t, numero, Opcao(l, "--z"), l.comando == "confirm", e, &p->msg);
  }
  if (l.comando == "reverse") {
    // Only the option's presence is checked here; its value already arrived as `numero`, the
    // request number of this message.
    if (!Tem(l, "--number")) {
      err << "kovpdv: reverse needs --number (the reversed transaction's request number)\n";
      return QX_EINVAL;
    }
    p->espera_resposta = true;
    return MontaDesfazimento(t, numero, e, &p->msg);
  }
  err << "kovpdv: unknown command '" << l.comando << "'\n";
  return QX_ENOENT;
}

}  // namespace

// Decides on help and load from the first argument alone, before any option parsing.
int ExecutaPdv(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << kUso;
    return kSaidaUso;
  }
  if (args.front() == "--help" || args.front() == "-h" || args.front() == "help") {
    out << kUso;
    return kSaidaOk;
  }
  if (args.front() == "load") return ExecutaCargaComando(args.subspan(1), out, err);
  const std::optional<Linha> l = Analisa(args, err);
  if (!l.has_value()) return kSaidaUso;
  Terminal t;
  t.empresa = Opcao(*l, "--company");
  t.terminal = Opcao(*l, "--terminal");
  t.rota = Opcao(*l, "--route", t.rota);
  long numero = 0;
  long timeout = 0;
  long modulo = 0;
  long carimbo = 0;
  // --number is limited to 0-255, so the cast to uint8_t below keeps the value. --timestamp-value
  // defaults to 0 when absent.
  if (!Numero(*l, "--number", 0, 255, 1, &numero, err) ||
      !Numero(*l, "--timeout", 0, 86400, 60, &timeout, err) ||
      !Numero(*l, "--module", 0, 1679615, 329, &modulo, err) ||
      !Numero(*l, "--timestamp-value", 0, 0x7FFFFFFF, 0, &carimbo, err)) {
    return kSaidaUso;
  }
  Extras e;
  e.campos = l->campos;
  // An explicit --timestamp-value takes precedence over --timestamp's current time.
  if (Tem(*l, "--timestamp-value")) {
    e.timestamp = carimbo;
  } else if (Tem(*l, "--timestamp")) {
    e.timestamp = static_cast<std::int64_t>(std::time(nullptr));
  }
  if (Tem(*l, "--reason")) {
    const std::string motivo = Opcao(*l, "--reason");
    // The reason must be exactly one character; "" and "AB" are both refused.
    if (motivo.size() != 1) {
      err << "kovpdv: --reason takes one character\n";
      return kSaidaUso;
    }
    e.motivo = motivo[0];
  }
  Pedido p;
  const QX_RESULT rc = Monta(*l, t, static_cast<std::uint8_t>(numero), e, &p, err);
  if (rc == QX_ENOENT) {
    err << kUso;
    return kSaidaUso;
  }
  if (rc != QX_OK) {
    err << "kovpdv: cannot build the request (" << QX_ErrorName(rc)
        << "): check --company (1-8 letters or digits), --terminal (1-8 characters), --route "
           "(3 digits) and the strings\n";
    return kSaidaUso;
  }

  // The largest allowed timeout, 86400 s, gives 86,400,000 ms, which still fits in an int.
  const int timeout_ms = static_cast<int>(timeout * 1000);
  Destino destino{Opcao(*l, "--root"), static_cast<int>(modulo)};
  std::unique_ptr<FilaPdv> fila;
  // No limit (0) applies to waiting for the hub's queue as well as for the answer.
  QX_RESULT q = FilaPdv::Abre(destino, timeout_ms > 0 ? timeout_ms : INT_MAX, &fila);
  if (q != QX_OK) {
    err << "kovpdv: cannot reach the hub's queues (" << QX_ErrorName(q) << ")\n";
    return kSaidaFalha;
  }
  q = fila->Envia(p.msg);
  if (q != QX_OK) {
    err << "kovpdv: sending failed (" << QX_ErrorName(q) << ")\n";
    return kSaidaFalha;
  }
  // The kind, sub-kind and request number are read back from the built message's header bytes, so
  // the printout shows what was actually sent.
  out << "sent " << l->comando << ": kind " << int{p.msg[cab::kTipo]} << ", sub-kind "
      << int{p.msg[cab::kSubtipo]} << ", request " << int{p.msg[cab::kNumero]} << ", "
      << p.msg.size() << " bytes\n";
  if (!p.espera_resposta) {
    out << "(the hub does not answer this request)\n";
    return kSaidaOk;
  }
  for (;;) {
    Recebida r;
    q = fila->Aguarda(p.msg, timeout_ms, &r);
    if (q == QX_ETIMEDOUT) {
      err << "kovpdv: no answer within " << timeout << " s\n"
          << "kovpdv: the hub may not take requests from this user (uid " << ::geteuid()
          << "): see senders-refused in 'kovctl stats' and \"Remetente recusado\" in the "
             "hub's audit ('kovctl audit'); run kovpdv as the hub's user or set [Mirvak] "
             "UsuarioPermitido / GrupoPermitido (docs/queues.md, \"Who may send\")\n";
      return kSaidaFalha;
    }
    if (q != QX_OK) {
      err << "kovpdv: reading the answer failed (" << QX_ErrorName(q) << ")\n";
      return kSaidaFalha;
    }
    // Only a transaction treats a kSubAguarde answer as interim and keeps waiting; for any other
    // command, the first answer ends the loop.
    const bool interina = p.espera_final && r.resposta.subtipo == kSubAguarde;
    out << (interina ? "interim answer: " : "answer: ") << DescreveResposta(r.resposta);
    if (!interina) return kSaidaOk;
  }
}

}  // namespace pdv
