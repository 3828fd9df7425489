// The segment-file engine over the INI front end and the hub's scrambling codec.
#include "ferlun/ini/motor_segmento.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "basico/scrambled_ini.h"
#include "ferlun/helpers/texto_utf8.h"
#include "qxpr/inifile.h"

namespace ferlun {
namespace {

bool PodeLer(const char* arquivo) {
  const int fd = ::open(arquivo, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool ChaveValida(const char* chave) {
  return chave != nullptr && std::strlen(chave) >= BK_INICIFRADA_TAM_CHAVE;
}

}  // namespace

MotorSegmento::MotorSegmento(Espera espera) : espera_(std::move(espera)) {
  if (!espera_) espera_ = [](std::chrono::milliseconds t) { std::this_thread::sleep_for(t); };
}

std::int16_t MotorSegmento::AbrirArquivo(const char* arquivo, const char* chave) {
  if (arquivo == nullptr || *arquivo == '\0' || !ChaveValida(chave)) return kNaoLegivel;
  {
    std::lock_guard lock(mu_);
    bool livre = false;
    for (const auto& a : abertos_) livre = livre || !a.has_value();
    if (!livre) return kSemSlot;
  }
  bool legivel = PodeLer(arquivo);
  for (int tentativa = 1; !legivel && tentativa < kTentativas; ++tentativa) {
    espera_(kIntervalo);
    legivel = PodeLer(arquivo);
  }
  if (!legivel || BK_IniCifradaAbre(arquivo, chave) != QX_OK) return kNaoLegivel;
  std::lock_guard lock(mu_);
  for (int i = 0; i < kSlots; ++i) {
    if (!abertos_[i].has_value()) {
      abertos_[i] = arquivo;
      return static_cast<std::int16_t>(i);
    }
  }
  return kSemSlot;
}

int MotorSegmento::FecharArquivo(std::int16_t handle) {
  std::lock_guard lock(mu_);
  if (handle < 0 || handle >= kSlots || !abertos_[handle].has_value()) return -1;
  abertos_[handle].reset();
  return 0;
}

int MotorSegmento::LerArquivoVar(std::int16_t handle, const char* secao, const char* chave,
                                 char* valor, std::size_t tamanho, const char* padrao) {
  if (valor == nullptr || tamanho == 0) return 0;
  std::lock_guard lock(mu_);
  if (handle < 0 || handle >= kSlots || !abertos_[handle].has_value() || secao == nullptr ||
      chave == nullptr) {
    CopiaTextoC(padrao == nullptr ? "" : padrao, valor, tamanho);
    return -1;
  }
  return static_cast<int>(
      QX_InifileGetString(secao, chave, padrao, valor, tamanho, abertos_[handle]->c_str()));
}

int MotorSegmento::LerArquivoSecs(std::int16_t handle, char* buffer, std::size_t tamanho) {
  if (buffer == nullptr || tamanho == 0) return 0;
  buffer[0] = '\0';
  std::lock_guard lock(mu_);
  if (handle < 0 || handle >= kSlots || !abertos_[handle].has_value()) return -1;
  const std::size_t n =
      QX_InifileGetString(nullptr, nullptr, "", buffer, tamanho, abertos_[handle]->c_str());
  int nomes = 0;
  for (std::size_t at = 0; at < n && buffer[at] != '\0'; at += std::strlen(buffer + at) + 1) {
    ++nomes;
  }
  return nomes;
}

int MotorSegmento::EscreverArquivoVar(const char* arquivo, const char* chave_arquivo,
                                      const char* secao, const char* chave, const char* valor) {
  if (arquivo == nullptr || *arquivo == '\0' || !ChaveValida(chave_arquivo) || secao == nullptr ||
      chave == nullptr || valor == nullptr) {
    return 0;
  }
  if (BK_IniCifradaAbre(arquivo, chave_arquivo) != QX_OK) return 0;
  return QX_InifileWriteString(secao, chave, valor, arquivo) == 1 ? 1 : 0;
}

}  // namespace ferlun
