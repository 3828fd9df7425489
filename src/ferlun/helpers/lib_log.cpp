#include "ferlun/helpers/lib_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "ferlun/helpers/caminho.h"
#include "ferlun/helpers/descritor.h"

namespace ferlun {
namespace {

// Appends `linha` to the file `caminho`, creating it with `cabecalho` as its first line when
// it does not exist. Each line ends in "\n" and is written with one call. Returns false on the
// first failure.
bool Acrescenta(const std::string& caminho, const std::string& cabecalho,
                const std::string& linha) {
  int aberto = ::open(caminho.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  const bool novo = aberto >= 0;
  if (aberto < 0 && errno == EEXIST) {
    aberto = ::open(caminho.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  Descritor fd(aberto);
  if (fd.get() < 0) return false;
  const bool ok = (!novo || EscreveTudo(fd.get(), cabecalho + "\n")) &&
                  EscreveTudo(fd.get(), linha + "\n");
  return fd.Fecha() && ok;
}

}  // namespace

std::string DataHoraLog(std::time_t quando) {
  std::tm tm{};
  if (::localtime_r(&quando, &tm) == nullptr) return "";
  char texto[80];
  std::snprintf(texto, sizeof texto, "%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return texto;
}

bool LogMsg(std::string_view arquivo, std::string_view texto, bool carimbo) {
  const std::string agora = DataHoraLog(std::time(nullptr));
  std::string linha = carimbo ? agora + " - " : std::string();
  linha.append(texto);
  return Acrescenta(NomeLinux(arquivo), agora + " - LogMsg() - Inicializalização...", linha);
}

bool Debug(std::string_view texto, std::string_view pasta) {
  return Acrescenta(NomeLinux(pasta) + "/debug.log", "Debug()", std::string(texto));
}

}  // namespace ferlun
