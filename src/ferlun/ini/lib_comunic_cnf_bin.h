// The network and institution names of the installation's comuniccnf.bin, a segment file
// scrambled with the installation key:
//
//   [GERAL]  MaximoRedes=<highest network number>  MaximoIFS=<highest institution number>
//   [REDES]  <nnn>=<network name>      [IFS] <nnn>=<institution name>
//   [LABEL]  <nnn>=<institution's display label>
//
// Each look-up reads through `seg` when given (an open TIniSeg of the file); otherwise it opens
// the file in `pasta` (found by the name comuniccnf.bin in any case) for the call and does
// nothing when it is missing.
#pragma once

#include <string>
#include <string_view>

#include "ferlun/helpers/caminho.h"
#include "ferlun/ini/iniseg.h"

namespace ferlun {

// The file's name as the package writes it, and the key it is scrambled with.
inline constexpr char kArquivoComunicCnfBin[] = "comuniccnf.bin";
inline constexpr char kChaveComunicCnfBin[] = "47205913";

// The folder the look-ups find the file in by default: the installation's program folder,
// <raiz>/aplic.win.
std::string PastaComunicCnfBin(const std::string& raiz = RaizKovraPadrao());

// MaximoIFS of [GERAL] as a number; 0 when it is not one or the file is missing.
int Retorna_Quantidade_IFS(TIniSeg* seg = nullptr, const std::string& pasta = PastaComunicCnfBin(),
                           AvisoSegmento aviso = {});

// The name of network `n` ([REDES]; with `instituicao`, of institution `n`, [IFS]): "" when n
// exceeds MaximoRedes (MaximoIFS), when the entry is missing or "#", or when the file is missing;
// otherwise the name without formatting characters and accents, with "TICKET ACCOR SERVICE"
// (any case) given as "Edenred" and "BANRISUL" as "Vero".
std::string PegaNome_REDES_IFS(int n, bool instituicao, TIniSeg* seg = nullptr,
                               const std::string& pasta = PastaComunicCnfBin(),
                               AvisoSegmento aviso = {});

// `texto` for n = 0; otherwise, when n does not exceed MaximoIFS, the [LABEL] entry of n with
// `texto` as its default; "" when n exceeds MaximoIFS or the file is missing.
std::string PegaNome_Label_IFS(int n, std::string_view texto, TIniSeg* seg = nullptr,
                               const std::string& pasta = PastaComunicCnfBin(),
                               AvisoSegmento aviso = {});

// The first number i from 0 to MaximoIFS (at most 999: entries have three digits) whose [LABEL]
// entry equals `nome` ignoring case; 0 when there is none or the file is missing.
int Pega_IF(std::string_view nome, TIniSeg* seg = nullptr,
            const std::string& pasta = PastaComunicCnfBin(), AvisoSegmento aviso = {});

}  // namespace ferlun
