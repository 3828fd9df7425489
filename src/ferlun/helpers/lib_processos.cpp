/*
 * Starts programs from a command line, ends processes by executable name, and counts loaded
 * libraries per path. FileExec splits the command, turns the program name into a Linux path, looks
 * it up in PATH and starts it with an empty input. It then drains the child's output, either
 * before returning or in a detached thread that owns its own copy of the child handle. FileKill
 * scans /proc for the current user's processes. DllsPacote keeps one entry per successful load,
 * and DllKill drops them all by path.
 */
#include "ferlun/helpers/lib_processos.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

#include "ferlun/helpers/caminho.h"
#include "qxpr/child_process.h"
#include "qxpr/text.h"

namespace ferlun {
namespace {

// Returns the path of the program `nome`: itself when it names a folder, else the first
// executable file of that name in PATH; `nome` when none is found (the start then fails).
std::string LocalizaPrograma(const std::string& nome) {
  // A name containing '/' is returned as given, relative or absolute, without checking that it
  // exists.
  if (nome.find('/') != std::string::npos) return nome;
  const char* path = std::getenv("PATH");
  std::string_view resto = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const std::size_t fim = resto.find(':');
    std::string pasta(resto.substr(0, fim));
    // An empty PATH entry, as in "a::b" or a leading ':', stands for the current folder.
    if (pasta.empty()) pasta = ".";
    const std::string candidato = pasta + "/" + nome;
    if (::access(candidato.c_str(), X_OK) == 0) return candidato;
    if (fim == std::string_view::npos) return nome;
    resto.remove_prefix(fim + 1);
  }
}

// Reads and drops the output of `filho` until its end, waits for it to end and closes its
// pipes. `filho` is owned by the call.
void AcompanhaAteFim(QX_CHILD filho) {
  char buf[4096];
  std::size_t lidos = 0;
  // Reads until QX_ChildRead stops returning QX_OK; everything read is discarded.
  while (QX_ChildRead(&filho, buf, sizeof buf, &lidos) == QX_OK) {
  }
  QX_ChildWait(&filho, -1, nullptr);
  QX_ChildClose(&filho);
}

// Returns the executable path of process `pid`, empty when it cannot be read.
std::string Executavel(const std::string& pasta_proc) {
  std::string alvo(4096, '\0');
  const ssize_t n = ::readlink((pasta_proc + "/exe").c_str(), alvo.data(), alvo.size());
  if (n <= 0) return "";
  alvo.resize(static_cast<std::size_t>(n));
  constexpr std::string_view kApagado = " (deleted)";
  // Linux adds " (deleted)" to the link of a program whose file was removed. Cutting it off lets a
  // replaced program still match by name.
  if (alvo.ends_with(kApagado)) alvo.resize(alvo.size() - kApagado.size());
  return alvo;
}

}  // namespace

// A quote switches quoting on or off and is dropped, and blanks inside quotes are kept. A quote
// also marks an argument as present, so `a "b c" ""` gives "a", "b c" and an empty argument. An
// unclosed quote keeps the rest of the text in one argument.
std::vector<std::string> ArgumentosComando(std::string_view comando) {
  std::vector<std::string> argumentos;
  std::string atual;
  bool tem = false, aspas = false;
  for (const char c : comando) {
    if (c == '"') {
      aspas = !aspas;
      tem = true;
    } else if (!aspas && (c == ' ' || c == '\t')) {
      if (tem) argumentos.push_back(std::move(atual));
      atual.clear();
      tem = false;
    } else {
      atual += c;
      tem = true;
    }
  }
  if (tem) argumentos.push_back(std::move(atual));
  return argumentos;
}

bool FileExec(std::string_view comando, bool /*oculto*/, bool /*espera_ocioso*/,
              bool espera_fim) {
  std::vector<std::string> argumentos = ArgumentosComando(comando);
  if (argumentos.empty()) return false;
  // Only the program name is converted and looked up; the other arguments are passed as written.
  argumentos[0] = LocalizaPrograma(NomeLinux(argumentos[0]));
  std::vector<const char*> argv;
  // argv points into argumentos, which must outlive QX_ChildStart, and ends with nullptr.
  for (const std::string& a : argumentos) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  QX_CHILD filho{};
  if (QX_ChildStart(argv.data(), &filho) != QX_OK) return false;
  // The program gets an empty input: its end is seen at once.
  ::close(filho.to_child);
  filho.to_child = -1;
  if (espera_fim) {
    AcompanhaAteFim(filho);
  } else {
    // The thread gets its own copy of filho and the call returns at once. The program's outcome
    // never reaches the caller: true means only that the program started.
    std::thread(AcompanhaAteFim, filho).detach();
  }
  return true;
}

bool FileKill(std::string_view nome) {
  const std::string procurado = NomeLinux(nome);
  if (procurado.empty()) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return false;
  const pid_t eu = ::getpid();
  const uid_t usuario = ::getuid();
  int encerrados = 0, recusados = 0;
  while (const dirent* d = ::readdir(proc.get())) {
    char* fim = nullptr;
    const long pid = std::strtol(d->d_name, &fim, 10);
    // Skips entries that are not whole numbers, pid 1 and below, and this process.
    if (fim == d->d_name || *fim != '\0' || pid <= 1 || pid == eu) continue;
    const std::string pasta = std::string("/proc/") + d->d_name;
    struct stat st{};
    // The owner of /proc/<pid> is the process's user, so only processes of this real user are
    // considered.
    if (::stat(pasta.c_str(), &st) != 0 || st.st_uid != usuario) continue;
    const std::string exe = Executavel(pasta);
    if (exe.empty()) continue;
    const std::string_view arquivo = std::string_view(exe).substr(exe.rfind('/') + 1);
    // A process matches when either its full path or its file name part compares equal to
    // procurado under qxpr::CaseCompare.
    if (qxpr::CaseCompare(exe, procurado) != 0 && qxpr::CaseCompare(arquivo, procurado) != 0) {
      continue;
    }
    // ESRCH means the process ended between the scan and the signal, so it counts as ended.
    if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0 || errno == ESRCH) {
      ++encerrados;
    } else {
      ++recusados;
    }
  }
  // No match gives false, and so does any match that could not be killed.
  return encerrados > 0 && recusados == 0;
}

QX_RESULT DllsPacote::Carrega(const std::string& caminho, std::uint32_t flags) {
  Referencia r{caminho, {}};
  const QX_RESULT res = r.dll.Load(caminho.c_str(), flags);
  // An entry is kept only for a load that returned QX_OK, so loading the same path twice gives two
  // entries.
  if (res == QX_OK) referencias_.push_back(std::move(r));
  return res;
}

int DllsPacote::Referencias(std::string_view caminho) const {
  int n = 0;
  for (const Referencia& r : referencias_) n += r.caminho == caminho ? 1 : 0;
  return n;
}

int DllsPacote::Libera(std::string_view caminho) {
  const auto antes = referencias_.size();
  std::erase_if(referencias_, [&](const Referencia& r) { return r.caminho == caminho; });
  return static_cast<int>(antes - referencias_.size());
}

bool DllKill(DllsPacote& dlls, std::string_view nome) {
  dlls.Libera(nome);
  // Libera drops every entry equal to nome, so the count checked here is 0 and the call returns
  // true, even for a name never loaded.
  return dlls.Referencias(nome) == 0;
}

}  // namespace ferlun
