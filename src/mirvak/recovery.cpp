// Recovery at start: the transactions an earlier run of the hub left in flight.
#include "mirvak/recovery.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "basico/audit.h"
#include "basico/fault_point.h"
#include "basico/kovra_path.h"
#include "basico/status_message.h"
#include "mirvak/compose_services.h"
#include "mirvak/hub_counters.h"
#include "mirvak/hub_records.h"
#include "mirvak/identity.h"
#include "mirvak/pdv_reversals.h"
#include "mirvak/saidas.h"
#include "mirvak/startup.h"
#include "mirvak/timeouts.h"
#include "nbibllog/log_search.h"
#include "qxpr/byte_order.h"
#include "qxpr/dir_list.h"
#include "qxpr/format.h"

namespace mirvak {
namespace {

constexpr char kFuncao[] = "RecuperaTransacoes";
constexpr std::size_t kTamCodigoEmpresa = 8;

// An audit entry of `nivel` with `texto`, made here.
void Audit(int nivel, const char* texto) {
  QX_AuditEntrada(nivel, texto, "", kFuncao, __FILE__, __LINE__);
}

// Whether `s` holds decimal digits only.
bool SoDigitos(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The days whose files may hold this run's inheritance, oldest first: the previous day while
// the hub's day-turnover check, started at `agora`, would still wait for the turnover time;
// then today.
std::vector<std::array<char, 5>> Dias(const QX_TIME& agora, std::string_view hora_transicao) {
  char data_corrente[16];
  QX_StrPrintf(data_corrente, sizeof data_corrente, "%02u/%02u/%02u",
               static_cast<unsigned>(agora.month), static_cast<unsigned>(agora.day),
               static_cast<unsigned>(agora.year % 100));
  std::vector<std::array<char, 5>> dias;
  TransicaoDia transicao(hora_transicao);
  transicao.Verifica(agora);  // the first evaluation only places the day: it writes nothing
  const std::array<char, 5> ontem = DiaAnteriorMMDD(data_corrente);
  if (transicao.Estado() == 1 && ontem[0] != 0) dias.push_back(ontem);
  dias.push_back({data_corrente[0], data_corrente[1], data_corrente[3], data_corrente[4], 0});
  return dias;
}

// The companies with a company file ("????????.cnf" in the configuration folder), in byte
// order, as the log's walk over every company finds them.
std::vector<std::string> Empresas() {
  std::vector<std::string> out;
  qxpr::DirList pasta;
  if (pasta.Open(BK_KovraPath("/kovra/./config"), QX_DIR_PATTERN, "????????.cnf") != QX_OK) {
    return out;
  }
  QX_FILE_STATUS e{};
  while (pasta.Next(QX_STATUS_TYPE, &e) == QX_OK) {
    out.emplace_back(e.name.data(), kTamCodigoEmpresa);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// One recovery: the walks of the days and the records in flight they meet.
class Recuperacao {
 public:
  // The records of day "MMDD" `dia`.
  void Dia(const char* dia);

  const ResultadoRecuperacao& Resultado() const { return resultado_; }

 private:
  // How a walk ended: QX_FINISHED when it met every record; `aberta` when it started; the NSU
  // of the last whole record it read (empty when none).
  struct Percurso {
    QX_RESULT fim = QX_FINISHED;
    bool aberta = false;
    std::string ultimo_nsu;
  };

  // Walks the records of day `dia` of company `empresa` (null: every company) in `direcao`,
  // each into Trata. A file without records ends nothing: QX_FINISHED.
  Percurso Percorre(const char* empresa, const char* dia, int direcao);
  // The record just read (reg_, ext_) of day `dia`: undone when this module's, in flight and
  // whole.
  void Trata(const char* dia);
  // Whether the record read is whole, as far as its own fields tell.
  bool Integro(const char* dia) const;
  // Whether the record's own keys `k` lead to the very record read.
  bool Confere(const ChaveLog& k);
  // Writes `texto` (level 17) and counts one damaged record or stretch.
  void RelataDanificado(const char* texto);

  RegistroPrincipal reg_{};
  RegistroExtensao ext_{};
  RegistroPrincipal reg_lido_{};
  RegistroExtensao ext_lido_{};
  std::set<std::string> relatados_;  // damaged records reported: "<company> <day> <NSU>"
  ResultadoRecuperacao resultado_;
};

void Recuperacao::Dia(const char* dia) {
  if (Percorre(nullptr, dia, QX_LOG_BUSCA_FRENTE).fim == QX_FINISHED) return;
  // A record that cannot be read, or a company's file without records, ends the walk over
  // every company: each company's file is walked on its own instead, and past a record that
  // cannot be read, from its other end. The records undone already are in state 5 now.
  for (const std::string& empresa : Empresas()) {
    const Percurso frente = Percorre(empresa.c_str(), dia, QX_LOG_BUSCA_FRENTE);
    if (frente.fim == QX_FINISHED) continue;
    char texto[160];
    if (!frente.aberta) {
      QX_StrPrintf(texto, sizeof texto,
                   "Recuperacao na partida: log da empresa %s do dia %s ilegivel (erro %d)",
                   empresa.c_str(), dia, frente.fim);
      RelataDanificado(texto);
      continue;
    }
    const Percurso tras = Percorre(empresa.c_str(), dia, QX_LOG_BUSCA_TRAS);
    QX_StrPrintf(texto, sizeof texto,
                 "Recuperacao na partida: registro ilegivel na log da empresa %s do dia %s "
                 "entre o NSU %s e o NSU %s (erro %d): ignorado",
                 empresa.c_str(), dia,
                 frente.ultimo_nsu.empty() ? "inicial" : frente.ultimo_nsu.c_str(),
                 tras.ultimo_nsu.empty() ? "final" : tras.ultimo_nsu.c_str(), frente.fim);
    RelataDanificado(texto);
  }
}

Recuperacao::Percurso Recuperacao::Percorre(const char* empresa, const char* dia, int direcao) {
  Percurso p;
  QX_LogBusca* busca = nullptr;
  p.fim = QX_LogIniciaBusca(LogSaidas(), &busca, empresa, nullptr, dia, nullptr, direcao, 0);
  if (p.fim == QX_ENODATA) p.fim = QX_FINISHED;
  if (p.fim != QX_OK) return p;
  p.aberta = true;
  while ((p.fim = QX_LogLeBusca(LogSaidas(), busca, reg_.data(), ext_.data())) == QX_OK) {
    const std::string_view nsu = CampoTexto(reg_, reg::kNsu, reg::kTamNsu);
    if (nsu.size() == reg::kTamNsu - 1 && SoDigitos(nsu)) p.ultimo_nsu = nsu;
    Trata(dia);
  }
  QX_LogFinalizaBusca(&busca);
  return p;
}

bool Recuperacao::Integro(const char* dia) const {
  const std::string_view nsu = CampoTexto(reg_, reg::kNsu, reg::kTamNsu);
  const std::string_view codrede = CampoTexto(ext_, ext::kCodRede, ext::kTamCodRede);
  const long rede = ValorDecimal(codrede);
  const auto identidade = [&](std::size_t ofs) {
    const std::size_t n = CampoTexto(ext_, ofs, ext::kTamId).size();
    return n == 0 || n == ext::kTamIdDados;
  };
  const std::uint8_t sub = reg_[reg::kSubEstado];
  return nsu.size() == reg::kTamNsu - 1 && SoDigitos(nsu) &&
         CampoTexto(reg_, reg::kData, reg::kTamData) == dia &&
         CampoTexto(reg_, reg::kEmpresa, reg::kTamEmpresa).size() == kTamCodigoEmpresa &&
         !CampoTexto(reg_, reg::kTerminal, reg::kTamTerminal).empty() &&
         sub >= reg::kSubEstadoInicio && sub <= reg::kSubEstadoFinalizaNegada &&
         (codrede.empty() || (rede >= 0 && rede <= 0xFFFF)) && identidade(ext::kIdCardQX) &&
         identidade(ext::kIdAdquirente);
}

bool Recuperacao::Confere(const ChaveLog& k) {
  return QX_LogLeCache(LogSaidas(), k.empresa.c_str(), k.terminal.c_str(), reg_lido_.data(),
                       ext_lido_.data(), k.nsu.c_str(), k.data.c_str()) == QX_OK &&
         reg_lido_ == reg_ && ext_lido_ == ext_;
}

void Recuperacao::RelataDanificado(const char* texto) {
  Audit(QX_AUDIT_ERRO, texto);
  ++resultado_.danificadas;
}

void Recuperacao::Trata(const char* dia) {
  if (qxpr::LoadLE16(reg_, reg::kModulo) != kModuleNumber ||
      reg_[reg::kEstado] != reg::kEstadoEmVoo) {
    return;
  }
  const ChaveLog k(reg_);
  char texto[200];
  if (!Integro(dia) || !Confere(k)) {
    // Met again when the walk is repeated from the other end: reported once.
    if (!relatados_.insert(k.empresa + " " + dia + " " + k.nsu).second) return;
    QX_StrPrintf(texto, sizeof texto,
                 "Recuperacao na partida: registro em voo danificado ignorado (empresa %.8s, "
                 "terminal %.8s, NSU %.6s, dia %s)",
                 k.empresa.c_str(), k.terminal.c_str(), k.nsu.c_str(), dia);
    RelataDanificado(texto);
    return;
  }
  const unsigned sub = reg_[reg::kSubEstado];
  const QX_RESULT rc = DesfazEmVoo(reg_, ext_, k);
  if (rc != QX_OK) {
    // The undo has left; the record stays in flight and the next start undoes it again.
    QX_StrPrintf(texto, sizeof texto,
                 "Recuperacao na partida: erro %d ao regravar a transacao desfeita (empresa %s, "
                 "terminal %s, NSU %s)",
                 rc, k.empresa.c_str(), k.terminal.c_str(), k.nsu.c_str());
    Audit(QX_AUDIT_ERRO, texto);
    return;
  }
  Contadores().ContaDesfecho(Desfecho::kRecuperada);
  ++resultado_.desfeitas;
  QX_StrPrintf(texto, sizeof texto,
               "Transacao em voo desfeita na partida: empresa %s, terminal %s, NSU %s, "
               "subestado %u",
               k.empresa.c_str(), k.terminal.c_str(), k.nsu.c_str(), sub);
  Audit(QX_AUDIT_AVISO, texto);
  basico::PontoDeFalha("recuperada");
}

}  // namespace

ResultadoRecuperacao RecuperaTransacoes(const QX_TIME& agora, std::string_view hora_transicao) {
  Recuperacao r;
  for (const auto& dia : Dias(agora, hora_transicao)) r.Dia(dia.data());
  const ResultadoRecuperacao& res = r.Resultado();
  char texto[160];
  if (res.danificadas == 0) {
    QX_StrPrintf(texto, sizeof texto,
                 "Recuperacao na partida: %d transacao(oes) em voo desfeita(s)", res.desfeitas);
  } else {
    QX_StrPrintf(texto, sizeof texto,
                 "Recuperacao na partida: %d transacao(oes) em voo desfeita(s), %d registro(s) "
                 "danificado(s) ignorado(s)",
                 res.desfeitas, res.danificadas);
  }
  QX_MensagemStatus("", kFuncao, __FILE__, __LINE__, texto);
  Audit(QX_AUDIT_AVISO, texto);
  return res;
}

}  // namespace mirvak
