// The end-to-end fixture.
#include "e2e/hub_e2e.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "basico/kovra_path.h"
#include "mirvak/hub_counters.h"
#include "nbibllog/hub_definition.h"
#include "nbibllog/log_search.h"
#include "qxpr/sanitizer_build.h"
#include "siteconf/company_file.h"

namespace e2e {
namespace fs = std::filesystem;
namespace {

std::string LeArquivo(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file of `pasta` ending in `extensao`, in name order, concatenated.
std::string Concatena(const std::string& pasta, const std::string& extensao) {
  std::vector<fs::path> arquivos;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(pasta, ec)) {
    if (e.path().extension() == extensao) arquivos.push_back(e.path());
  }
  std::sort(arquivos.begin(), arquivos.end());
  std::string tudo;
  for (const auto& p : arquivos) tudo += LeArquivo(p);
  return tudo;
}

// The longest delay at a delay point in stress mode, in microseconds.
constexpr char kAtrasoStressUs[] = "1500";

}  // namespace

// Today's date in local time as month then day, two digits each: 7 March gives "0307". That is
// four characters plus the terminating null, which fits in the 8-byte buffer.
std::string HojeMMDD() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char s[8];
  std::strftime(s, sizeof s, "%m%d", &tm);
  return s;
}

// Returns the reason a child cannot use libfaketime. An empty string means it can. The sanitizer
// build is checked before the file, so under ThreadSanitizer the file is never looked at.
std::string SemFaketime(const char* faketime) {
  if (qxpr::kThreadSanitizerBuild) {
    return "libfaketime's pthread_cond wrappers pass ThreadSanitizer by (tests/e2e/hub_e2e.h)";
  }
  if (::access(faketime, R_OK) != 0) return "libfaketime is not installed";
  return "";
}

// mkdtemp rewrites the XXXXXX in `modelo` in place, so `raiz_` is copied only after it succeeds.
// The static counter keeps namespaces distinct across tests of one process: pid 4242 running its
// third test gets "e2e-4242-2". Both variables are set before any child starts, so every child
// inherits them.
void HubE2E::SetUp() {
  static std::atomic<int> n{0};
  std::string modelo = "/tmp/kovra-e2e-XXXXXX";
  ASSERT_NE(::mkdtemp(modelo.data()), nullptr);
  raiz_ = modelo;
  ns_ = "e2e-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
  ::setenv("KOVRA_DIR", raiz_.c_str(), 1);
  ::setenv("KOVRA_MAILSLOT_NS", ns_.c_str(), 1);
  // Stress mode (KOVRA_STRESS=N, run by ./kovra test --tsan with the program repeated N
  // times): the hub and the simulator sleep a random time at every delay point between their
  // threads (basico/fault_point.h), up to KOVRA_ATRASO microseconds when that is set.
  if (const char* stress = std::getenv("KOVRA_STRESS");
      stress != nullptr && std::atoi(stress) > 0 && std::getenv("KOVRA_ATRASO") == nullptr) {
    ::setenv("KOVRA_ATRASO", kAtrasoStressUs, 1);
  }
  // The chdir makes this process resolve relative installation paths, such as the log's, under the
  // fresh root. It comes after the layout exists.
  ASSERT_TRUE(PreparaInstalacao(raiz_, {"LOJA0001", "LOJA0002"}));
  ASSERT_EQ(BK_KovraPathChdir(raiz_.c_str()), QX_OK);
}

// Espera(0, …) polls once. A false result means the hub is still running and gets the orderly stop
// with up to 30 s before SIGKILL. The queue is closed before kovsim is ended.
void HubE2E::TearDown() {
  // A hub still running ends by its orderly stop, answering the terminals meanwhile: exit
  // status 0 once nothing is in flight, or after its stop time (10 s by default) for legs a
  // test left waiting. A hub that ended already (a test ended it) is only reaped.
  if (int status = 0; hub_.Pid() > 0 && !hub_.Espera(0, &status)) {
    status = hub_.Termina(30000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "hub wait status " << status;
  }
  fila_.reset();
  kovsim_.Termina();
  if (log_ != nullptr) QX_LogFinaliza(&log_);
  // The root is deleted only when the test passed and KOVRA_E2E_KEEP is unset. Otherwise its path
  // is printed so the files can be inspected.
  if (!HasFailure() && std::getenv("KOVRA_E2E_KEEP") == nullptr) {
    std::error_code ec;
    fs::remove_all(raiz_, ec);
  } else {
    std::printf("installation root kept: %s\n", raiz_.c_str());
  }
}

void HubE2E::Grava(const std::string& caminho, const std::string& texto) const {
  const fs::path p(At(caminho));
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << texto;
}

std::string HubE2E::Le(const std::string& caminho) const { return LeArquivo(At(caminho)); }

void HubE2E::CriaEmpresa(const std::string& codigo) const {
  ASSERT_EQ(BK_EmpresaCnfCria(At("config").c_str(), codigo.c_str(), nullptr, false), QX_OK);
}

// An empty scenario passes "" as kovsim's scenario argument, with no file written. The 329 is the
// same number the terminals' Destino uses.
void HubE2E::IniciaKovsim(const std::string& cenario) {
  std::string arquivo;
  if (!cenario.empty()) {
    Grava("kovsim.ini", cenario);
    arquivo = At("kovsim.ini");
  }
  ASSERT_TRUE(kovsim_.Inicia({KOVSIM, raiz_, "329", arquivo, At("kovsim")}, At("kovsim.out")));
}

void HubE2E::IniciaHub(const std::vector<std::string>& argumentos) {
  std::vector<std::string> argv = {KOVMIRVAK};
  argv.insert(argv.end(), argumentos.begin(), argumentos.end());
  ASSERT_TRUE(hub_.Inicia(argv, At("kovmirvak.out")));
}

// On failure the hub's output is streamed into the assertion message, since a hub that did not
// start is the usual cause.
void HubE2E::AbreTerminais() {
  ASSERT_EQ(pdv::FilaPdv::Abre(pdv::Destino{raiz_, 329}, 10000, &fila_), QX_OK)
      << Le("kovmirvak.out");
}

// The whole stats file is reread and parsed on every call, so each call sees the hub's latest
// write.
long HubE2E::Figura(const std::string& nome) const {
  const auto p = mirvak::LeEstatisticas(Le("tmp/kovmirvak.stats"));
  const auto it = p.find(nome);
  return it == p.end() ? -1 : std::stol(it->second);
}

// Runs synchronously. Both assertions return from this method only, so the caller keeps running
// unless it checks HasFatalFailure.
void HubE2E::Carga(int terminais, int transacoes, int repete, pdv::ResultadoCarga* r) {
  pdv::OpcoesCarga o;
  o.destino = pdv::Destino{raiz_, 329};
  o.empresa = "LOJA0001";
  o.terminais = terminais;
  o.transacoes = transacoes;
  o.repete = repete;
  ASSERT_EQ(pdv::ExecutaCarga(o, nullptr, r), QX_OK);
  ASSERT_TRUE(r->Sucesso()) << r->contagem.erros << " errors, " << r->contagem.sem_resposta
                            << " unanswered";
}

// Uses EXPECT rather than ASSERT: on a send failure or a time-out the test goes on, and the
// default-constructed `r` is returned.
pdv::Recebida HubE2E::Pergunta(const pdv::Bytes& pedido, int ms) {
  pdv::Recebida r;
  EXPECT_EQ(fila_->Envia(pedido), QX_OK);
  EXPECT_EQ(fila_->Aguarda(pedido, ms, &r), QX_OK) << "no answer";
  return r;
}

// Passes only when Aguarda reports QX_ETIMEDOUT. A reply or any other error counts as a failure.
void HubE2E::SemResposta(const pdv::Bytes& pedido, int ms) {
  pdv::Recebida r;
  EXPECT_EQ(fila_->Envia(pedido), QX_OK);
  EXPECT_EQ(fila_->Aguarda(pedido, ms, &r), QX_ETIMEDOUT) << "unexpected answer";
}

// Each poll rebuilds the list from scratch, so files that appear late are counted. With n = 0 the
// first poll succeeds at once, which gives a snapshot. On time-out the names found so far are
// still returned, sorted.
std::vector<std::string> HubE2E::Gravadas(std::size_t n, int ms) const {
  std::vector<std::string> nomes;
  Aguarda(ms, [&] {
    nomes.clear();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(At("kovsim"), ec)) {
      const std::string nome = e.path().filename().string();
      // The size check keeps a bare ".msg" out.
      if (nome.size() > 4 && nome.ends_with(".msg")) nomes.push_back(nome);
    }
    return nomes.size() >= n;
  });
  std::sort(nomes.begin(), nomes.end());
  return nomes;
}

pdv::Bytes HubE2E::Gravada(const std::string& nome) const {
  const std::string s = Le("kovsim/" + nome);
  return pdv::Bytes(s.begin(), s.end());
}

std::string HubE2E::MensagensStatus() const { return Concatena(At("tmp"), ".msg"); }

std::string HubE2E::Audit() const { return Concatena(At("audit"), ".329"); }

// Every poll concatenates all audit files again, so text split across two files can still match.
bool HubE2E::AguardaAudit(const std::string& texto, int ms) const {
  return Aguarda(ms, [&] { return Audit().find(texto) != std::string::npos; });
}

// The log context is made on the first call only and kept in `log_` until TearDown ends it.
std::vector<RegistroLog> HubE2E::RegistrosDoDia(const std::string& empresa,
                                                const char* terminal, int direcao) {
  std::vector<RegistroLog> out;
  if (log_ == nullptr) {
    const QX_LogDefinicao def = nbibllog::HubLogDefinition();
    if (QX_LogInicializa(&log_) != QX_OK ||
        QX_LogDefineEstrutura(log_, &def, sizeof def) != QX_OK) {
      ADD_FAILURE() << "log definition";
      return out;
    }
  }
  const std::string hoje = HojeMMDD();
  QX_LogBusca* busca = nullptr;
  // A search that cannot start returns an empty list without a failure, so pollers such as
  // AguardaEstado simply try again.
  if (QX_LogIniciaBusca(log_, &busca, empresa.c_str(), terminal, hoje.c_str(), nullptr, direcao,
                        0) != QX_OK) {
    return out;
  }
  RegistroLog r;
  while (QX_LogLeBusca(log_, busca, r.reg.data(), r.ext.data()) == QX_OK) {
    out.push_back(r);
    // Reset after each copy so that every read starts from a zeroed pair.
    r = RegistroLog{};
  }
  QX_LogFinalizaBusca(&busca);
  return out;
}

std::vector<RegistroLog> HubE2E::Registros(const std::string& empresa,
                                           const std::string& terminal) {
  // The backward walk puts the most recent record first, and the filter keeps that order.
  std::vector<RegistroLog> out = RegistrosDoDia(empresa, terminal.c_str(), QX_LOG_BUSCA_TRAS);
  // The search walks the company's day: the records of its other terminals are left out.
  std::erase_if(out, [&](const RegistroLog& r) {
    return r.Texto(mirvak::reg::kTerminal, mirvak::reg::kTamTerminal) != terminal;
  });
  return out;
}

// Only the newest record is compared. On time-out the last record seen is returned, or a zeroed
// one if the terminal had none, and the message reports its state.
RegistroLog HubE2E::AguardaEstado(const std::string& empresa, const std::string& terminal,
                                  std::uint8_t estado, int ms) {
  RegistroLog ultimo;
  const bool ok = Aguarda(ms, [&] {
    const auto rs = Registros(empresa, terminal);
    if (rs.empty()) return false;
    ultimo = rs.front();
    return ultimo.reg[mirvak::reg::kEstado] == estado;
  });
  EXPECT_TRUE(ok) << "state " << int(ultimo.reg[mirvak::reg::kEstado]) << ", waited for "
                  << int(estado);
  return ultimo;
}

pdv::Terminal HubE2E::Terminal(const std::string& empresa, const std::string& terminal) const {
  pdv::Terminal t;
  t.empresa = empresa;
  t.terminal = terminal;
  return t;
}

// Kind 3 takes product 60140045 and document "778899"; every other kind takes 60140046. Kind 4
// leaves the amount unset, so `valor` is ignored. For example, Trn(5, "2.00", 4) carries no
// amount.
pdv::Bytes HubE2E::TransacaoCarteira(const pdv::Terminal& terminal, std::uint8_t numero,
                                     const std::string& valor, int tipo) const {
  pdv::Transacao t;
  t.tipo = tipo;
  t.produto = tipo == 3 ? "60140045" : "60140046";
  t.sexta = "1";
  if (tipo != 4) t.valor = valor;
  if (tipo == 3) t.documento = "778899";
  t.adm = std::vector<std::string>{"op", "1"};
  pdv::Bytes b;
  EXPECT_EQ(pdv::MontaTransacao(terminal, numero, t, {}, &b), QX_OK);
  return b;
}

}  // namespace e2e
