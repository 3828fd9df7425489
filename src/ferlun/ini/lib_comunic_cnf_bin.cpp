// Network and institution names of comuniccnf.bin.
#include "ferlun/ini/lib_comunic_cnf_bin.h"

#include <QString>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "ferlun/helpers/lib_texto.h"

namespace ferlun {
namespace {

// The TIniSeg of one look-up: the caller's, or one opened for the call (null when the file is
// missing).
class UsoSegmento {
 public:
  // A caller's segment is used as given, and nothing is owned. Otherwise comuniccnf.bin is looked
  // up in `pasta` in any case, and when found it is opened as a segment owned for the call. get()
  // is null when neither applies.
  UsoSegmento(TIniSeg* seg, const std::string& pasta, AvisoSegmento aviso) : seg_(seg) {
    if (seg_ != nullptr) return;
    const std::filesystem::path arquivo =
        LocalizaArquivo(std::filesystem::path(pasta) / kArquivoComunicCnfBin);
    if (arquivo.empty()) return;
    proprio_ = std::make_unique<TIniSeg>(arquivo.string(), kChaveComunicCnfBin, aviso);
    seg_ = proprio_.get();
  }
  TIniSeg* get() const { return seg_; }

 private:
  // This owns only the segment opened here. A caller's segment must outlive the call.
  std::unique_ptr<TIniSeg> proprio_;
  TIniSeg* seg_;
};

// Entries are numbered with three digits.
constexpr int kMaiorNumero = 999;

// Zero-pads to three digits: 7 gives "007", while 1000 stays "1000".
std::string Numero3(int n) {
  char texto[16];
  std::snprintf(texto, sizeof texto, "%.3d", n);
  return texto;
}

// The "0" default makes a missing key count as 0.
int Maximo(TIniSeg& seg, const char* chave) {
  return StrToIntZero(seg.LerString("GERAL", chave, "0"));
}

// Goes through QString so that accented UTF-8 letters are raised too. The result is used only for
// comparisons.
std::string Maiusculas(std::string_view texto) {
  return QString::fromUtf8(texto.data(), static_cast<qsizetype>(texto.size()))
      .toUpper()
      .toStdString();
}

}  // namespace

std::string PastaComunicCnfBin(const std::string& raiz) { return raiz + "/aplic.win"; }

int Retorna_Quantidade_IFS(TIniSeg* seg, const std::string& pasta, AvisoSegmento aviso) {
  const UsoSegmento uso(seg, pasta, aviso);
  return uso.get() == nullptr ? 0 : Maximo(*uso.get(), "MaximoIFS");
}

std::string PegaNome_REDES_IFS(int n, bool instituicao, TIniSeg* seg, const std::string& pasta,
                               AvisoSegmento aviso) {
  const UsoSegmento uso(seg, pasta, aviso);
  if (uso.get() == nullptr) return "";
  // The maximum of the list being read is read again on every call.
  if (n > Maximo(*uso.get(), instituicao ? "MaximoIFS" : "MaximoRedes")) return "";
  const std::string nome = uso.get()->LerString(instituicao ? "IFS" : "REDES", Numero3(n), "");
  // "#" marks an empty slot.
  if (nome == "#") return "";
  // The fixture shows "Crédito (Teste)" becoming "Credito Teste" and "Banco-Um" becoming
  // "BancoUm". The returned name keeps its case.
  const std::string limpo = RemoveAcento(RemoveFormato(nome));
  const std::string maiusculo = Maiusculas(limpo);
  // The match is made on the cleaned upper-case text, so any case of the two names is replaced.
  if (maiusculo == "TICKET ACCOR SERVICE") return "Edenred";
  if (maiusculo == "BANRISUL") return "Vero";
  return limpo;
}

std::string PegaNome_Label_IFS(int n, std::string_view texto, TIniSeg* seg,
                               const std::string& pasta, AvisoSegmento aviso) {
  // n = 0 returns `texto` without opening the file.
  if (n == 0) return std::string(texto);
  const UsoSegmento uso(seg, pasta, aviso);
  if (uso.get() == nullptr || n > Maximo(*uso.get(), "MaximoIFS")) return "";
  // A missing [LABEL] entry yields `texto`.
  return uso.get()->LerString("LABEL", Numero3(n), texto);
}

int Pega_IF(std::string_view nome, TIniSeg* seg, const std::string& pasta, AvisoSegmento aviso) {
  const UsoSegmento uso(seg, pasta, aviso);
  if (uso.get() == nullptr) return 0;
  const QString procurado = QString::fromUtf8(nome.data(), static_cast<qsizetype>(nome.size()));
  // Capped at 999 because higher numbers would need four digits. The loop starts at entry "000".
  const int maximo = std::min(Maximo(*uso.get(), "MaximoIFS"), kMaiorNumero);
  for (int i = 0; i <= maximo; ++i) {
    const std::string label = uso.get()->LerString("LABEL", Numero3(i), "");
    // The comparison ignores case through QString, so accented capitals also match.
    if (QString::fromStdString(label).compare(procurado, Qt::CaseInsensitive) == 0) return i;
  }
  return 0;
}

}  // namespace ferlun
