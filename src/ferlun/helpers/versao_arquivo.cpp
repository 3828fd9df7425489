#include "ferlun/helpers/versao_arquivo.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "ferlun/helpers/caminho.h"
#include "qxpr/byte_order.h"

namespace ferlun {
namespace {

// ELF64 layout: the file header, one section header, one note header.
constexpr std::size_t kTamCabecalho = 64;
constexpr std::size_t kOfsClasse = 4;         // EI_CLASS: 2 = 64-bit
constexpr std::size_t kOfsDados = 5;          // EI_DATA: 1 = little-endian
constexpr std::size_t kOfsShOff = 0x28;       // e_shoff, u64
constexpr std::size_t kOfsShEntSize = 0x3A;   // e_shentsize, u16
constexpr std::size_t kOfsShNum = 0x3C;       // e_shnum, u16
constexpr std::size_t kTamSecao = 64;         // smallest section header
constexpr std::size_t kOfsSecaoTipo = 4;      // sh_type, u32
constexpr std::size_t kOfsSecaoOffset = 0x18; // sh_offset, u64
constexpr std::size_t kOfsSecaoTamanho = 0x20;// sh_size, u64
constexpr std::uint32_t kShtNote = 7;
constexpr std::size_t kTamCabecalhoNota = 12; // namesz, descsz, type
// A note section larger than this is not one of ours and is not read.
constexpr std::uint64_t kMaxSecaoNota = 64 * 1024;

// Reads exactly `destino.size()` bytes at `offset`; false when they are not all there.
using Leitor = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> destino)>;

std::uint64_t Alinha4(std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; }

// True when [offset, offset + tamanho) lies inside a file of `total` bytes.
bool Dentro(std::uint64_t offset, std::uint64_t tamanho, std::uint64_t total) {
  return offset <= total && tamanho <= total - offset;
}

// Looks for the version note in one note section's bytes.
std::optional<NumerosVersao> ProcuraNota(std::span<const std::uint8_t> secao) {
  std::uint64_t pos = 0;
  while (secao.size() - pos >= kTamCabecalhoNota) {
    const std::uint64_t nome = qxpr::LoadLE32(secao, pos);
    const std::uint64_t desc = qxpr::LoadLE32(secao, pos + 4);
    const std::uint32_t tipo = qxpr::LoadLE32(secao, pos + 8);
    const std::uint64_t corpo = Alinha4(nome) + Alinha4(desc);
    if (corpo > secao.size() - pos - kTamCabecalhoNota) return std::nullopt;
    const std::uint64_t ofs_nome = pos + kTamCabecalhoNota;
    const std::uint64_t ofs_desc = ofs_nome + Alinha4(nome);
    if (nome == kNotaVersaoDono.size() + 1 && tipo == kNotaVersaoTipo &&
        desc == kNotaVersaoTamanho &&
        std::memcmp(secao.data() + ofs_nome, kNotaVersaoDono.data(), kNotaVersaoDono.size()) == 0 &&
        secao[ofs_nome + kNotaVersaoDono.size()] == 0) {
      NumerosVersao v{};
      for (std::size_t i = 0; i < v.size(); ++i) v[i] = qxpr::LoadLE32(secao, ofs_desc + 4 * i);
      return v;
    }
    pos += kTamCabecalhoNota + corpo;
  }
  return std::nullopt;
}

// The version note of a file of `total` bytes read through `le`.
std::optional<NumerosVersao> LeNota(std::uint64_t total, const Leitor& le) {
  std::array<std::uint8_t, kTamCabecalho> cab{};
  if (total < kTamCabecalho || !le(0, cab)) return std::nullopt;
  if (cab[0] != 0x7F || cab[1] != 'E' || cab[2] != 'L' || cab[3] != 'F' || cab[kOfsClasse] != 2 ||
      cab[kOfsDados] != 1) {
    return std::nullopt;
  }
  const std::uint64_t shoff = qxpr::LoadLE64(cab, kOfsShOff);
  const std::uint64_t shentsize = qxpr::LoadLE16(cab, kOfsShEntSize);
  const std::uint64_t shnum = qxpr::LoadLE16(cab, kOfsShNum);
  if (shnum == 0 || shentsize < kTamSecao || !Dentro(shoff, shnum * shentsize, total)) {
    return std::nullopt;
  }
  std::array<std::uint8_t, kTamSecao> sec{};
  std::vector<std::uint8_t> nota;
  for (std::uint64_t i = 0; i < shnum; ++i) {
    if (!le(shoff + i * shentsize, sec)) return std::nullopt;
    if (qxpr::LoadLE32(sec, kOfsSecaoTipo) != kShtNote) continue;
    const std::uint64_t offset = qxpr::LoadLE64(sec, kOfsSecaoOffset);
    const std::uint64_t tamanho = qxpr::LoadLE64(sec, kOfsSecaoTamanho);
    if (tamanho > kMaxSecaoNota || !Dentro(offset, tamanho, total)) continue;
    nota.resize(tamanho);
    if (!le(offset, nota)) return std::nullopt;
    if (auto v = ProcuraNota(nota)) return v;
  }
  return std::nullopt;
}

// The version note of the file `caminho`, read with pread.
std::optional<NumerosVersao> LeNotaArquivo(const std::string& caminho) {
  const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Fecha {
    int fd;
    ~Fecha() { ::close(fd); }
  } fecha{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const Leitor le = [fd](std::uint64_t offset, std::span<std::uint8_t> destino) {
    std::size_t lido = 0;
    while (lido < destino.size()) {
      const ssize_t n = ::pread(fd, destino.data() + lido, destino.size() - lido,
                                static_cast<off_t>(offset + lido));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // an error, or the file became shorter
      lido += static_cast<std::size_t>(n);
    }
    return true;
  };
  return LeNota(static_cast<std::uint64_t>(st.st_size), le);
}

std::string Formata(const std::optional<NumerosVersao>& v) {
  if (!v) return "";
  return std::to_string((*v)[0]) + "." + std::to_string((*v)[1]) + "." + std::to_string((*v)[2]) +
         "." + std::to_string((*v)[3]);
}

}  // namespace

std::optional<NumerosVersao> LeNotaVersao(std::span<const std::uint8_t> arquivo) {
  const Leitor le = [arquivo](std::uint64_t offset, std::span<std::uint8_t> destino) {
    if (!Dentro(offset, destino.size(), arquivo.size())) return false;
    std::memcpy(destino.data(), arquivo.data() + offset, destino.size());
    return true;
  };
  return LeNota(arquivo.size(), le);
}

std::string GetVersion(std::string_view caminho) {
  return Formata(LeNotaArquivo(NomeLinux(caminho)));
}

std::string VersaoArquivo(std::string_view caminho) { return GetVersion(caminho); }

std::string strBuildInfo() { return GetVersion("/proc/self/exe"); }

std::string VersaoPacote() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&VersaoPacote), &info) == 0 ||
      info.dli_fname == nullptr || *info.dli_fname == '\0') {
    return "";
  }
  // The main program's entry may come without a usable path.
  if (std::strchr(info.dli_fname, '/') == nullptr) return strBuildInfo();
  return GetVersion(info.dli_fname);
}

}  // namespace ferlun
