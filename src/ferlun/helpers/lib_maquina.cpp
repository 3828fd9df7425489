#include "ferlun/helpers/lib_maquina.h"

#include <arpa/inet.h>
#include <grp.h>
#include <net/if.h>
#include <netdb.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ferlun/helpers/le_arquivo.h"

namespace ferlun {
namespace {

constexpr int kMsgMaquina = 31;
constexpr int kMsgIp = 32;
constexpr int kMsgUsuario = 33;
constexpr int kMsgErro = 22;
constexpr const char* kUsuarioDesconhecido = "Usuário desconhecido";

// Calls `consulta(buffer, size)`, a name-service lookup of the *_r kind returning 0 or an
// errno value, with a buffer doubled while it answers ERANGE (up to 1 MiB). Returns its answer.
template <typename Consulta>
int ComBuffer(Consulta consulta) {
  std::vector<char> buf(1024);
  for (;;) {
    const int r = consulta(buf.data(), buf.size());
    if (r != ERANGE || buf.size() >= (1u << 20)) return r;
    buf.resize(buf.size() * 2);
  }
}

// Looks up the user this process runs as. Returns 0 with `*nome` and `*gid` filled (`*nome`
// "" when the user has no entry) or the failure's errno value.
int UsuarioNss(std::string* nome, gid_t* gid) {
  return ComBuffer([&](char* buf, std::size_t tamanho) {
    passwd pw{};
    passwd* achado = nullptr;
    const int r = ::getpwuid_r(::getuid(), &pw, buf, tamanho, &achado);
    if (r == 0) {
      *nome = achado != nullptr && pw.pw_name != nullptr ? pw.pw_name : "";
      *gid = achado != nullptr ? pw.pw_gid : ::getgid();
    }
    return r;
  });
}

// Returns the name of group `gid`, "" when unknown.
std::string NomeGrupo(gid_t gid) {
  std::string nome;
  ComBuffer([&](char* buf, std::size_t tamanho) {
    group gr{};
    group* achado = nullptr;
    const int r = ::getgrgid_r(gid, &gr, buf, tamanho, &achado);
    if (r == 0 && achado != nullptr && gr.gr_name != nullptr) nome = gr.gr_name;
    return r;
  });
  return nome;
}

// True when the name service has a group named exactly `nome`.
bool GrupoExiste(const std::string& nome) {
  bool existe = false;
  ComBuffer([&](char* buf, std::size_t tamanho) {
    group gr{};
    group* achado = nullptr;
    const int r = ::getgrnam_r(nome.c_str(), &gr, buf, tamanho, &achado);
    existe = r == 0 && achado != nullptr;
    return r;
  });
  return existe;
}

// Returns `texto` with ASCII letters turned by `f` (toupper or tolower).
std::string Caixa(std::string texto, int (*f)(int)) {
  for (char& c : texto) c = static_cast<char>(f(static_cast<unsigned char>(c)));
  return texto;
}

// Tells `falha` (when set) of message `mensagem` and the error text `erro`.
void Avisa(const FalhaMaquina& falha, int mensagem, const std::string& erro) {
  if (falha) falha(mensagem, erro);
}

// Returns the first line of the file `caminho`, "" when it cannot be read.
std::string PrimeiraLinha(const std::string& caminho) {
  std::string conteudo;
  if (!LeArquivoInteiro(caminho, conteudo)) return "";
  return conteudo.substr(0, conteudo.find('\n'));
}

// Reads the hardware address of the first non-loopback interface that has one; "" when none.
std::string LeMac() {
  std::unique_ptr<struct if_nameindex, void (*)(struct if_nameindex*)> nomes(::if_nameindex(),
                                                                ::if_freenameindex);
  if (!nomes) return "";
  for (const struct if_nameindex* i = nomes.get(); i->if_index != 0 && i->if_name != nullptr; ++i) {
    const std::string pasta = std::string("/sys/class/net/") + i->if_name;
    const std::string flags = PrimeiraLinha(pasta + "/flags");
    if (flags.empty() || (std::strtoul(flags.c_str(), nullptr, 16) & IFF_LOOPBACK) != 0) continue;
    const std::string mac = MacDeTexto(PrimeiraLinha(pasta + "/address"));
    if (!mac.empty()) return mac;
  }
  return "";
}

// Reads the decimal number at the start of `texto` (at most 3 digits): returns its digit count
// (0 when there is none) and stores its value in `*valor`.
std::size_t LeNumero(std::string_view texto, int* valor) {
  std::size_t n = 0;
  *valor = 0;
  while (n < texto.size() && n < 4 && std::isdigit(static_cast<unsigned char>(texto[n]))) {
    *valor = *valor * 10 + (texto[n] - '0');
    ++n;
  }
  return n;
}

}  // namespace

std::string TextoFalhaMaquina(const std::function<std::string(int)>& texto_mensagem,
                              int mensagem, std::string_view erro) {
  std::string texto = texto_mensagem(mensagem);
  texto += '\r';
  texto += texto_mensagem(kMsgErro);
  texto.append(erro);
  return texto;
}

std::string MinhaMaquina(const FalhaMaquina& falha) {
  char nome[HOST_NAME_MAX + 1] = {};
  if (::gethostname(nome, sizeof nome - 1) != 0) {
    Avisa(falha, kMsgMaquina, std::strerror(errno));
    return "";
  }
  return Caixa(nome, ::toupper);
}

std::string MeuIP(const FalhaMaquina& falha) {
  char nome[HOST_NAME_MAX + 1] = {};
  if (::gethostname(nome, sizeof nome - 1) != 0) {
    Avisa(falha, kMsgIp, std::strerror(errno));
    return "";
  }
  addrinfo dica{};
  dica.ai_family = AF_INET;
  dica.ai_socktype = SOCK_STREAM;
  addrinfo* lista = nullptr;
  if (const int r = ::getaddrinfo(nome, nullptr, &dica, &lista); r != 0) {
    Avisa(falha, kMsgIp, ::gai_strerror(r));
    return "";
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> dono(lista, ::freeaddrinfo);
  for (const addrinfo* a = lista; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
    char texto[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, texto, sizeof texto) != nullptr) return texto;
  }
  Avisa(falha, kMsgIp, "no IPv4 address");
  return "";
}

std::string RetornaUsuarioLogado() {
  std::string nome;
  gid_t gid = 0;
  return UsuarioNss(&nome, &gid) == 0 ? nome : "";
}

std::string MeuUsuario(const FalhaMaquina& falha) {
  std::string nome;
  gid_t gid = 0;
  if (const int r = UsuarioNss(&nome, &gid); r != 0) {
    Avisa(falha, kMsgUsuario, std::strerror(r));
    return kUsuarioDesconhecido;
  }
  return nome.empty() ? kUsuarioDesconhecido : Caixa(nome, ::toupper);
}

std::string GetDominio() {
  const char* dominio = std::getenv("USERDOMAIN");
  return dominio != nullptr ? dominio : "";
}

std::string MacDeTexto(std::string_view texto) {
  std::string mac;
  bool zero = true;
  for (int par = 0; par < 6; ++par) {
    if (par > 0) {
      if (texto.empty() || texto.front() != ':') return "";
      texto.remove_prefix(1);
      mac += '-';
    }
    if (texto.size() < 2 || !std::isxdigit(static_cast<unsigned char>(texto[0])) ||
        !std::isxdigit(static_cast<unsigned char>(texto[1]))) {
      return "";
    }
    for (int k = 0; k < 2; ++k) {
      mac += static_cast<char>(std::toupper(static_cast<unsigned char>(texto[k])));
      zero = zero && texto[k] == '0';
    }
    texto.remove_prefix(2);
  }
  return texto.empty() && !zero ? mac : "";
}

std::string MacAddress() {
  const std::string primeira = LeMac();
  return !primeira.empty() && LeMac() == primeira ? primeira : "";
}

std::string ObtemDriveLetras() { return ""; }

bool VerificaExistenciaGrupo(std::string_view grupo) {
  if (grupo.empty()) return false;
  const std::string nome(grupo);
  return GrupoExiste(nome) || GrupoExiste(Caixa(nome, ::tolower));
}

bool VerificaGrupoTrabalho(std::string_view grupo) {
  std::string usuario;
  gid_t primario = ::getgid();
  if (grupo.empty() || UsuarioNss(&usuario, &primario) != 0) return false;
  std::vector<gid_t> grupos{primario};
  if (!usuario.empty()) {
    int n = 32;
    for (int tentativa = 0; tentativa < 8; ++tentativa) {
      grupos.assign(static_cast<std::size_t>(n), 0);
      int achados = n;
      if (::getgrouplist(usuario.c_str(), primario, grupos.data(), &achados) >= 0) {
        grupos.resize(static_cast<std::size_t>(achados));
        break;
      }
      grupos.assign(1, primario);
      n = achados > n ? achados : n * 2;
    }
  }
  const std::string procurado = Caixa(std::string(grupo), ::tolower);
  for (const gid_t gid : grupos) {
    if (Caixa(NomeGrupo(gid), ::tolower) == procurado) return true;
  }
  return false;
}

bool IPvalido(std::string_view texto) {
  for (int parte = 0; parte < 4; ++parte) {
    if (parte > 0) {
      if (texto.empty() || texto.front() != '.') return false;
      texto.remove_prefix(1);
    }
    int valor = 0;
    const std::size_t digitos = LeNumero(texto, &valor);
    if (digitos == 0 || digitos > 3 || valor > 255) return false;
    // The first number never starts with "0"; another may be a zero written "00" or "000",
    // but a non-zero one never has a leading "0".
    if (texto[0] == '0' && (parte == 0 || (digitos > 1 && valor != 0))) return false;
    texto.remove_prefix(digitos);
  }
  return texto.empty();
}

}  // namespace ferlun
