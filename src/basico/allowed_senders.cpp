/*
 * Works out which user and group ids may send to the hub's reading queues, from settings in the
 * installation's configuration file, with defaults taken from the owner of the installation root.
 * IdDoNome tries a whole decimal number first and falls back to a name lookup.
 * RemetentesPermitidos resolves the user setting before the group setting and stops at the first
 * one that names nobody.
 */
#include "basico/allowed_senders.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <vector>

#include "basico/kovra_path.h"
#include "qxpr/inifile.h"

namespace basico {
namespace {

constexpr char kArquivoCfg[] = "/kovra/./config/kovracfg.ini";
constexpr char kSecao[] = "Mirvak";
constexpr char kUsuario[] = "UsuarioPermitido";
constexpr char kGrupo[] = "GrupoPermitido";

// The setting `chave`, "" when missing.
std::string Ajuste(const char* chave) {
  std::array<char, 256> valor{};
  QX_InifileGetString(kSecao, chave, "", valor.data(), valor.size(), BK_KovraPath(kArquivoCfg));
  return valor.data();
}

// The id of the name `nome` in the user or group database, through the reentrant lookups
// with a buffer that grows while they ask for more room.
QX_RESULT IdDeNome(const std::string& nome, bool grupo, std::uint32_t* id) {
  std::vector<char> buf(1024);
  for (;;) {
    int err = 0;
    bool achou = false;
    if (grupo) {
      group g{};
      group* r = nullptr;
      err = ::getgrnam_r(nome.c_str(), &g, buf.data(), buf.size(), &r);
      if (err == 0 && r != nullptr) {
        *id = r->gr_gid;
        achou = true;
      }
    } else {
      passwd p{};
      passwd* r = nullptr;
      err = ::getpwnam_r(nome.c_str(), &p, buf.data(), buf.size(), &r);
      if (err == 0 && r != nullptr) {
        *id = r->pw_uid;
        achou = true;
      }
    }
    // The buffer doubles from 1024 bytes while the lookup reports ERANGE, up to 1 MiB. An ERANGE
    // at that size ends the loop with QX_ENOENT, just as an unknown name does.
    if (err == ERANGE && buf.size() < (std::size_t{1} << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    return achou ? QX_OK : QX_ENOENT;
  }
}

}  // namespace

QX_RESULT IdDoNome(const std::string& texto, bool grupo, std::uint32_t* id) {
  if (texto.empty()) return QX_ENOENT;
  std::uint32_t numero = 0;
  const char* fim = texto.data() + texto.size();
  const auto [ptr, ec] = std::from_chars(texto.data(), fim, numero);
  // Only text that is all digits counts as a number: "12a" parses 12 but leaves ptr short of fim,
  // so it is looked up as a name.
  if (ec == std::errc() && ptr == fim) {
    if (numero == UINT32_MAX) return QX_ENOENT;  // (uid_t)-1 names nobody
    *id = numero;
    return QX_OK;
  }
  // All digits but too large, such as "99999999999", is refused without a name lookup.
  if (ec == std::errc::result_out_of_range && ptr == fim) return QX_ENOENT;
  return IdDeNome(texto, grupo, id);
}

QX_RESULT RemetentesPermitidos(const char* raiz, QX_MSGQUEUE_SENDERS* out,
                               const char** setting) {
  struct stat st{};
  const bool examinada = raiz != nullptr && ::stat(raiz, &st) == 0;
  std::uint32_t usuario = examinada ? st.st_uid : ::geteuid();
  std::uint32_t grupo = examinada ? st.st_gid : ::getegid();
  const std::string ajuste_usuario = Ajuste(kUsuario);
  if (!ajuste_usuario.empty() && IdDoNome(ajuste_usuario, false, &usuario) != QX_OK) {
    if (setting != nullptr) *setting = kUsuario;
    return QX_ENOENT;
  }
  const std::string ajuste_grupo = Ajuste(kGrupo);
  if (!ajuste_grupo.empty() && IdDoNome(ajuste_grupo, true, &grupo) != QX_OK) {
    if (setting != nullptr) *setting = kGrupo;
    return QX_ENOENT;
  }
  *out = QX_MSGQUEUE_SENDERS{{::geteuid(), usuario}, 2, {grupo}, 1};
  return QX_OK;
}

}  // namespace basico
