// The acquirer establishment registry: the establishment code (merchant number) a company has
// on an acquirer network, wherever that network keeps it.
//
// Each network has a descriptor with a reader that knows the network's place. Places, under
// the installation root <root> (the root-relative "/kovra/.") and for the company's first 8
// characters <co>:
//
//   rule 1  global INI       <root>/config/<ini>, section [<co>], key codigoestabelecimento
//   rule 2  company INI      <root>/config/empresas/<co>/<ini>, [geral] codigoestabelecimento
//   rule 3  scrambled file   <root>/config/<co>.pol or .cnd, 18 bytes (see below)
//   rule 4  company file     <root>/config/<co>.cnf (siteconf/company_file.h), slot 5
//
//   network  place                       rule  longest code
//   5        company file                4     15
//   21       banrisul.ini                2     15
//   47       sorocred.ini                1     15
//   52       tricard.ini                 1     15
//   54       <co>.pol                    3     15
//   68       banese.ini                  1     15
//   72       bigcard.ini                 1     15
//   77       valecard.ini                1     15
//   93       aura.ini                    1     15
//   94       cabal.ini                   2     15
//   125      visa4.ini                   1     8
//   181      getnetlac.ini               2     15
//   201      smartnet2.ini               2     15
//   206      globalpayments.ini          2     15
//   229      dorn.ini                    2     15
//   236      <co>.cnd                    3     15
//   265      stone.ini                   2     32
//   271      cardqx.ini                  2     15
//   296      safra.ini                   2     15
//   297      rede_ticket.ini             2     15
//   302      pagseguro.ini               2     15
//   303      sipag.ini                   2     15
//   309      adiq.ini                    2     15
//   325      bolt.ini                    2     15
//   328      caixa.ini                   2     15
//   333      afinz.ini                   2     15
//   334      sicredialianca.ini          2     15
//
// Rule-3 files hold 18 scrambled bytes. Unscrambling: prev = 0; for each stored byte s,
// plain = ((prev ^ s) - 83) ^ 0x2c (mod 256), prev = s. Plain bytes 0-1 are the u16 272,
// bytes 2-16 the code (15 characters), byte 17 is unused.
//
// A rule-4 slot that is empty, all "0" or all spaces holds no code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "qxpr/result.h"

// Highest network code, and how many networks the registry holds at most.
inline constexpr int BK_ESTAB_REDE_MAX = 334;
inline constexpr std::size_t BK_ESTAB_REDES = 27;

// A network's reader: writes the establishment code of `company` into `buf` (`size` bytes)
// looking under the installation root `root`.
using BK_EstabLeitor = QX_RESULT (*)(const char* root, const char* company, char* buf,
                                     std::size_t size);

// A network descriptor: the network code (0..334) and its reader.
struct BK_EstabRede {
  int rede;
  BK_EstabLeitor leitor;
};

// Writes the establishment code of `company` on network `rede` into `buf` (`size` bytes). On
// return buf[size - 1] is always 0 (and buf[0] is 0 on failure).
//   QX_OK       the code (never empty)
//   QX_EFAULT   `buf` is null
//   QX_EINVAL   no descriptor for `rede` (unknown or outside 0..334), a null `company`, a size
//               of 0, or a buffer smaller than the network needs: the longest code plus one
//               for INI networks, 16 for the others
//   QX_ENODATA  the network's file or folder is missing, holds no code, or (rule 3) is not
//               18 bytes long
//   QX_ENOENT   rule 4: the company file cannot be read (BK_EmpresaCnfLer fails)
//   other       rule 3: the failure of opening the file
// The descriptors are registered once per process, on the first call. The caller owns `buf`.
QX_RESULT BK_LeCodigoEstabelecimento(int rede, const char* company, char* buf, std::size_t size);

namespace siteconf {

// BK_LeCodigoEstabelecimento under the root `root` instead of the installation root.
QX_RESULT LeCodigoEstabelecimentoEm(const char* root, int rede, const char* company, char* buf,
                                    std::size_t size);

// The descriptors of the networks above, in the order they are registered.
std::span<const BK_EstabRede, BK_ESTAB_REDES> RedesConhecidas();

// A registry: at most one descriptor per network code 0..334, at most 27 codes.
class EstabRegistro {
 public:
  // QX_OK; QX_EINVAL for a null descriptor or reader, or a code outside 0..334; QX_EEXIST when
  // the code has a descriptor (kept); QX_ENOSPC when 27 codes are registered.
  QX_RESULT Registra(const BK_EstabRede* rede);
  // Registers `redes` in order, skipping those already present; stops at the first result
  // other than QX_OK and QX_EEXIST and returns it; QX_OK otherwise.
  QX_RESULT RegistraTodas(std::span<const BK_EstabRede> redes);
  // The descriptor of `rede`, or null.
  const BK_EstabRede* Busca(int rede) const;
  std::size_t Quantidade() const { return count_; }

 private:
  std::array<const BK_EstabRede*, BK_ESTAB_REDE_MAX + 1> by_code_{};
  std::array<int, BK_ESTAB_REDES> codes_{};
  std::size_t count_ = 0;
};

// Length of a rule-3 file and of its code.
inline constexpr std::size_t kArquivoEstabTamanho = 18;
inline constexpr std::size_t kArquivoEstabCodigo = 15;

// Unscrambles, resp. scrambles, rule-3 bytes in place (the chain above and its inverse:
// acc = 0; for each plain byte p, acc ^= ((p ^ 0x2c) + 83) mod 256, store acc).
void DesembaralhaArquivoEstab(std::span<std::uint8_t> bytes);
void EmbaralhaArquivoEstab(std::span<std::uint8_t> bytes);

// The stored bytes of a rule-3 file holding `code` (its first 15 characters, NUL-padded).
std::array<std::uint8_t, kArquivoEstabTamanho> MontaArquivoEstab(std::string_view code);

}  // namespace siteconf
