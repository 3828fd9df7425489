// Message prefixes: the catalogue, the bounded walk over a body and the parsers.
#include "basico/prefix.h"

#include <algorithm>
#include <new>

#include "qxpr/byte_order.h"
#include "qxpr/text.h"

namespace {

// The catalogue, in the order of its numbers. Terminal libraries and the hub agree on these
// numbers, so entries are only ever added at the end.
constexpr std::array<const char*, QX_PREFIXO_TOTAL> kChaves = {
    "VAT:", "VLDISP:", "CAUT:", "CSEG:", "TCARTAO:", "TPTERM:", "ENTRYMD:", "DESCAPLIC:",
    "VLRCDESC:", "UNSU:", "ECHO:", "FUELCTRL:", "EMV:", "FALLDIG:", "TRNCD:", "DPCHIP:", "LPAGCD:",
    "TRAT:", "TVENDA:", "IDWK:", "DPIN:", "GTKCRP:", "GORJETA:", "T:", "MD:", "PRODX:",
    "TLV_AUTOM:", "ADM:", "TRN:", "VRSCLI:", "CPLCLI:", "TDEB:", "PERG:", "LPERG:", "ULT4:",
    "CPLANO:", "LBC:", "PEI:", "KSNKC:", "BLCRP:", "DOC:", "DNI:", "DATAVENC:", "SNH:", "SADQ:",
    "PSP:", "ID_MUXI:", "SOLICITPAG:", "LIADIC:", "ParmsClient:", "CTRN:", "PLACA:", "NPARC:",
    "CARGAINT:", "COD_MOEDA:", "TPMERCHANT:", "INFO_PINPAD:", "FLUXOPERG:", "MID:", "DADOSHUBELO:",
    "ATUALIZATRN:", "CODRESP:", "ECXID:", "ECAUTENT:", "ECTIPO:", "ECUCAF:", "EC3DS:",
    "ECMEIODECAPTURA:", "ECCRIPTODPAN:", "DADOS_DCC_INTL:", "TRATAATUALIZATRN:", "IDTERMWEB:",
    "SONDA_PDV:", "QRTEF:", "TOKENDIG:", "NFANT:", "VRSTAB:", "VLRT:", "DF70:", "TEMPOEXPQR:",
    "CICLOS:", "QPS:", "PERIFERICO:", "TMSCRIPT:",
};

constexpr bool CatalogoCompleto() {
  for (const char* chave : kChaves) {
    if (chave == nullptr) return false;
  }
  return true;
}
static_assert(CatalogoCompleto(), "every catalogue number has its key");

constexpr char kSeparadorAdm = ';';

// The body of `msg`: from its header's end up to the body length the header states, never
// beyond the bytes given. Empty when the header itself is incomplete.
std::span<const std::uint8_t> Corpo(std::span<const std::uint8_t> msg) {
  if (msg.size() < QX_PREFIXO_OFS_CORPO) return {};
  const std::size_t declarado = qxpr::LoadLE16(msg, QX_PREFIXO_OFS_TAMANHO);
  const std::size_t disponivel = msg.size() - QX_PREFIXO_OFS_CORPO;
  return msg.subspan(QX_PREFIXO_OFS_CORPO, std::min(declarado, disponivel));
}

// True when `texto` begins with `chave`, ASCII letters compared without case.
bool ComecaCom(std::string_view texto, std::string_view chave) {
  if (texto.size() < chave.size()) return false;
  for (std::size_t i = 0; i < chave.size(); ++i) {
    if (qxpr::FoldCase(static_cast<unsigned char>(texto[i])) !=
        qxpr::FoldCase(static_cast<unsigned char>(chave[i]))) {
      return false;
    }
  }
  return true;
}

// Copies `texto` into `campo` (`capacidade` bytes, NUL included), cut to fit.
void CopiaCampo(char* campo, std::size_t capacidade, std::string_view texto) {
  const std::size_t n = std::min(texto.size(), capacidade - 1);
  std::copy_n(texto.data(), n, campo);
  campo[n] = '\0';
}

// Splits an `ADM:` value into the item's fields: each field takes the text up to the next ";"
// (or the end), and the fields left over once the value is used up stay empty.
void ParseAdm(std::string_view valor, QX_PREFIXO_ITEM_ADM* item) {
  for (int i = 0; i < QX_PREFIXO_ADM_CAMPOS && !valor.empty(); ++i) {
    const std::size_t fim = valor.find(kSeparadorAdm);
    const std::string_view campo = valor.substr(0, fim);
    CopiaCampo(item->campos.data() + basico::kAdmOffsets[i], QX_PREFIXO_ADM_CAPACIDADE[i], campo);
    valor = fim == std::string_view::npos ? std::string_view{} : valor.substr(fim + 1);
  }
}

// A cleared item of the kind that parses prefix number `index`.
QX_PREFIXO_ITEM ItemVazio(int index) {
  if (index == QX_PREFIXO_ADM) return QX_PREFIXO_ITEM_ADM{};
  if (index == QX_PREFIXO_MD) return QX_PREFIXO_ITEM_MD{};
  return QX_PREFIXO_ITEM_VALOR{};
}

// Fills a cleared item from the value found in the message.
struct Preenche {
  std::string_view valor;
  void operator()(QX_PREFIXO_ITEM_ADM& item) const { ParseAdm(valor, &item); }
  void operator()(QX_PREFIXO_ITEM_MD& item) const { item.motivo = valor.empty() ? '\0' : valor[0]; }
  void operator()(QX_PREFIXO_ITEM_VALOR& item) const { item.valor.assign(valor); }
};

}  // namespace

const char* QX_PrefixoChave(int index) {
  return index >= 0 && index < QX_PREFIXO_TOTAL ? kChaves[index] : nullptr;
}

QX_RESULT QX_PrefixoBusca(const char* chave, std::span<const std::uint8_t> msg,
                          std::string_view* valor) {
  if (chave == nullptr || *chave == '\0' || valor == nullptr) return QX_EINVAL;
  const std::string_view key(chave);
  const std::span<const std::uint8_t> corpo = Corpo(msg);
  const std::string_view texto(reinterpret_cast<const char*>(corpo.data()), corpo.size());
  std::size_t pos = 0;
  while (pos < texto.size()) {
    const std::size_t zero = texto.find('\0', pos);
    const std::size_t fim = zero == std::string_view::npos ? texto.size() : zero;
    const std::string_view str = texto.substr(pos, fim - pos);
    if (ComecaCom(str, key)) {
      *valor = str.substr(key.size());
      return QX_OK;
    }
    pos = fim + 1;
  }
  return QX_ENOENT;
}

QX_RESULT QX_PrefixoParse(int index, std::span<const std::uint8_t> msg, QX_PREFIXO_LISTA* lista) {
  if (lista == nullptr) return QX_EINVAL;
  const char* chave = QX_PrefixoChave(index);
  if (chave == nullptr) return QX_ENOENT;
  std::unique_ptr<QX_PREFIXO_ITEM>& slot = lista->itens[index];
  slot.reset();
  try {
    slot = std::make_unique<QX_PREFIXO_ITEM>(ItemVazio(index));
    std::string_view valor;
    if (QX_PrefixoBusca(chave, msg, &valor) != QX_OK) return QX_ENOENT;
    std::visit(Preenche{valor}, *slot);
  } catch (const std::bad_alloc&) {
    slot.reset();
    return QX_ENOMEM;
  }
  std::visit([](auto& item) { item.presente = true; }, *slot);
  return QX_OK;
}

void QX_PrefixoLibera(QX_PREFIXO_LISTA* lista) {
  if (lista == nullptr) return;
  for (std::unique_ptr<QX_PREFIXO_ITEM>& item : lista->itens) item.reset();
}

const QX_PREFIXO_ITEM_ADM* QX_PrefixoAdm(const QX_PREFIXO_LISTA* lista) {
  if (lista == nullptr || !lista->itens[QX_PREFIXO_ADM]) return nullptr;
  return std::get_if<QX_PREFIXO_ITEM_ADM>(lista->itens[QX_PREFIXO_ADM].get());
}

const QX_PREFIXO_ITEM_MD* QX_PrefixoMd(const QX_PREFIXO_LISTA* lista) {
  if (lista == nullptr || !lista->itens[QX_PREFIXO_MD]) return nullptr;
  return std::get_if<QX_PREFIXO_ITEM_MD>(lista->itens[QX_PREFIXO_MD].get());
}

const char* QX_PrefixoAdmCampo(const QX_PREFIXO_LISTA* lista, int campo) {
  const QX_PREFIXO_ITEM_ADM* adm = QX_PrefixoAdm(lista);
  return adm != nullptr ? adm->Campo(campo) : "";
}
