// Integrity hashes of configuration data.
#include "ferlun/database/hash_dados.h"

#include <array>
#include <cstdint>
#include <iterator>

#include "ferlun/helpers/le_arquivo.h"

#include "qxpr/hash.h"

namespace ferlun {
namespace {

// An MD5 digest is 16 bytes, which Final writes as 32 hexadecimal characters.
constexpr std::size_t kTamMd5 = 16;

// An MD5 computation fed piece by piece; the context is wiped when it goes out of scope.
class Md5 {
 public:
  // A failed init leaves ok_ false, and every later Soma and Final then only carries that failure
  // forward.
  Md5() { ok_ = QX_HashInit(&ctx_, QX_HASH_MD5) == 0; }
  ~Md5() { QX_HashFree(&ctx_); }
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  // Absorbs the bytes at `p` (the caller keeps them).
  void Soma(const void* p, std::size_t n) {
    // Empty pieces are skipped, and the first failed update stays in ok_, so Final returns empty
    // instead of a digest of part of the input.
    if (ok_ && n != 0) ok_ = QX_HashUpdate(&ctx_, p, n) == 0;
  }
  void Soma(std::string_view t) { Soma(t.data(), t.size()); }

  // Returns the digest as upper-case hexadecimal; empty when a step failed.
  std::string Final() {
    std::array<std::uint8_t, kTamMd5> d{};
    if (!ok_ || QX_HashFinal(&ctx_, d.data(), d.size()) != 0) return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Each byte becomes two characters, high nibble first, so a byte 0x9F gives "9F"; every '0' of
    // the fill is overwritten.
    std::string out(2 * d.size(), '0');
    for (std::size_t i = 0; i < d.size(); ++i) {
      out[2 * i] = kHex[d[i] >> 4];
      out[2 * i + 1] = kHex[d[i] & 0x0F];
    }
    return out;
  }

 private:
  QX_HASH_CTX ctx_{};
  bool ok_ = false;
};

// Only ASCII a-z change; every other byte, including the bytes of multibyte UTF-8 letters, stays
// as given.
std::string Maiusculas(std::string_view t) {
  std::string out(t);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Absorbs one labelled item: <tamanho do rotulo><rotulo><tamanho do valor>":"<valor>.
void SomaItem(Md5& md5, std::string_view rotulo_com_tamanho, std::size_t tamanho_valor,
              const void* valor) {
  md5.Soma(rotulo_com_tamanho);
  // The value's length is decimal text placed straight after the label, so company "ABCD1234" is
  // absorbed as "7:Empresa" "8" ":" "ABCD1234".
  md5.Soma(std::to_string(tamanho_valor));
  md5.Soma(":");
  md5.Soma(valor, tamanho_valor);
}

}  // namespace

std::string ObtemHashMD5(std::string_view texto) {
  Md5 md5;
  md5.Soma(texto);
  return md5.Final();
}

std::string CalculaHashDados(std::string_view cnpj, std::string_view empresa, int rede,
                             std::span<const std::byte> dados, int forma) {
  // The company is upper-cased in both forms, so "abcd1234" and "ABCD1234" give the same hash.
  const std::string e = Maiusculas(empresa);
  const std::string r = std::to_string(rede);
  Md5 md5;
  // The plain form has no separators, so bytes moved from the end of one part to the start of the
  // next give the same hash.
  if (forma == kFormaHashSimples) {
    md5.Soma(e);
    md5.Soma(cnpj);
    md5.Soma(r);
    md5.Soma(dados.data(), dados.size());
  } else if (forma == kFormaHashRotulada) {
    SomaItem(md5, "7:Empresa", e.size(), e.data());
    SomaItem(md5, "4:CNPJ", cnpj.size(), cnpj.data());
    SomaItem(md5, "5:CodIF", r.size(), r.data());
    SomaItem(md5, "4:Info", dados.size(), dados.data());
  } else {
    // Any other form returns before Final, so no digest is produced.
    return {};
  }
  return md5.Final();
}

std::string CalculaHashDados(std::string_view cnpj, std::string_view empresa, int rede,
                             std::string_view dados) {
  return CalculaHashDados(cnpj, empresa, rede, std::as_bytes(std::span(dados)),
                          kFormaHashSimples);
}

std::string CalculaHashDados(std::string_view cnpj, std::string_view empresa, int rede,
                             std::string_view dados, std::string_view extra) {
  std::string rotulado;
  // The extra 4 bytes cover "ex_" and "_"; for example, extra "tef" and dados "dados" give
  // "ex_tef_dados".
  rotulado.reserve(4 + extra.size() + dados.size());
  rotulado.append("ex_").append(extra).append("_").append(dados);
  return CalculaHashDados(cnpj, empresa, rede, std::as_bytes(std::span(rotulado)),
                          kFormaHashRotulada);
}

std::string CalculaHashArquivo(std::string_view cnpj, std::string_view empresa, int rede,
                               const std::filesystem::path& caminho) {
  std::string conteudo;
  // A missing or unreadable file gives the same empty result as a failed hash; the content read is
  // hashed as raw bytes.
  if (!LeArquivoInteiro(caminho.string(), conteudo)) return {};
  return CalculaHashDados(cnpj, empresa, rede, conteudo);
}

}  // namespace ferlun
