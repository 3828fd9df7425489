#include "ferlun/host/dados_empresa.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ferlun/database/apibanco.h"
#include "ferlun/database/apikovrabase.h"
#include "ferlun/database/libgrupo.h"
#include "ferlun/helpers/dialogo.h"
#include "ferlun/helpers/lib_empresas.h"
#include "ferlun/helpers/lib_texto.h"
#include "ferlun/helpers/texto_utf8.h"
#include "ferlun/host/registros_host.h"
#include "ferlun/ini/kovra_ini.h"
#include "qxpr/path_find.h"

namespace ferlun {
namespace {

constexpr int kRedeDorn = 229;
constexpr std::string_view kEmpresaUnica = "00000000";
constexpr std::string_view kModuloDorn = "dorn";
constexpr std::string_view kSecaoGeral = "Geral";
constexpr std::string_view kChaveCodigo = "CodigoEstabelecimento";
constexpr std::string_view kChaveTerminal = "terminalvirtual";
constexpr std::string_view kTitulo = "ATENÇÃO";
constexpr std::size_t kMaxCodigo = 15;
constexpr std::size_t kMaxTerminal = 8;
constexpr int kMsgSim = 219;
constexpr int kMsgNao = 220;

// One line of the host's buffer split at ";", each field trimmed; missing fields are empty.
struct LinhaDados {
  std::string empresa;
  std::string codigo;
  std::string terminal;
};

// The host's text buffer: `tamanho` bytes at `dados`, both kept by the host.
struct BufferHost {
  std::uint8_t* dados = nullptr;
  std::size_t tamanho = 0;
};

// Returns the lines of `buffer`: the texts between zero bytes, up to the first empty line or
// the end of the buffer, whichever comes first (a last line without its zero ends there too).
std::vector<std::string_view> LinhasDoBuffer(const BufferHost& buffer) {
  std::vector<std::string_view> linhas;
  const char* p = reinterpret_cast<const char*>(buffer.dados);
  std::size_t pos = 0;
  while (pos < buffer.tamanho) {
    std::size_t fim = pos;
    while (fim < buffer.tamanho && p[fim] != '\0') ++fim;
    if (fim == pos) break;  // the empty line ends the text
    linhas.emplace_back(p + pos, fim - pos);
    pos = fim + 1;
  }
  return linhas;
}

// Splits `linha` into its three fields; the company code in its one spelling, upper case.
LinhaDados Campos(std::string_view linha) {
  LinhaDados campos;
  std::string* destinos[] = {&campos.empresa, &campos.codigo, &campos.terminal};
  for (std::string* destino : destinos) {
    const std::size_t sep = linha.find(';');
    *destino = std::string(Trim(linha.substr(0, sep)));
    if (sep == std::string_view::npos) break;
    linha.remove_prefix(sep + 1);
  }
  campos.empresa = qxpr::CanonicalCompanyCode(campos.empresa);
  return campos;
}

// True when `a` and `b` are equal ignoring ASCII case.
bool IguaisSemCaixa(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto baixa = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return baixa(x) == baixa(y);
  });
}

// The companies an operation handles: the record's (in upper case) when its trimmed code has
// 8 characters, else every company of a multi-company installation, else the single company
// "00000000".
std::vector<std::string> ListaEmpresas(const std::string& empresa_registro,
                                       const std::string& raiz) {
  const std::string_view codigo = Trim(empresa_registro);
  if (codigo.size() == kTamCodigoEmpresa) return {qxpr::CanonicalCompanyCode(codigo)};
  std::vector<std::string> lista;
  if (KovraMultiEmpresa(raiz)) {
    LerEmpresas(raiz, lista);
  } else {
    lista.emplace_back(kEmpresaUnica);
  }
  return lista;
}

// Appends lines to the host's buffer: each followed by a zero byte, the text by a second one.
class EscritorLinhas {
 public:
  explicit EscritorLinhas(const BufferHost& buffer) : buffer_(buffer) {
    buffer_.dados[0] = 0;  // an empty text until a line is written
  }

  // Writes `linha`; false, writing nothing, when it would reach the end of the buffer.
  bool Acrescenta(std::string_view linha) {
    if (linha.size() + usados_ + 2 >= buffer_.tamanho) return false;
    std::copy(linha.begin(), linha.end(), buffer_.dados + usados_);
    usados_ += linha.size();
    buffer_.dados[usados_++] = 0;
    buffer_.dados[usados_] = 0;
    return true;
  }

 private:
  BufferHost buffer_;
  std::size_t usados_ = 0;
};

// The count as the record's 16-bit result (held at its largest value).
std::int16_t Contagem(std::size_t n) {
  return static_cast<std::int16_t>(
      std::min<std::size_t>(n, std::numeric_limits<std::int16_t>::max()));
}

// Closes the configuration database when the operation ends, however it ends.
class FechaKovrabase {
 public:
  explicit FechaKovrabase(Apikovrabase& base) : base_(base) {}
  ~FechaKovrabase() { base_.CloseDatabase(); }
  FechaKovrabase(const FechaKovrabase&) = delete;
  FechaKovrabase& operator=(const FechaKovrabase&) = delete;

 private:
  Apikovrabase& base_;
};

// Opens the product database for the import when it is closed and closes it again at the end
// when it was this object that opened it.
class AberturaBanco {
 public:
  AberturaBanco(Apibanco& banco, const std::string& pasta_config) : banco_(banco) {
    if (!banco_.PodeUsarBanco()) abriu_ = banco_.InicializaVerificaBanco(pasta_config);
  }
  ~AberturaBanco() {
    if (abriu_) banco_.FinalizaBanco();
  }
  AberturaBanco(const AberturaBanco&) = delete;
  AberturaBanco& operator=(const AberturaBanco&) = delete;

 private:
  Apibanco& banco_;
  bool abriu_ = false;
};

// One run of an operation over the context.
class Operacao {
 public:
  Operacao(ContextoDadosEmpresa& ctx, std::vector<std::string> empresas)
      : ctx_(ctx), empresas_(std::move(empresas)) {}

  // Operations 0 and 3: the listing into `buffer`; the number of lines, or -1 on overflow.
  std::int16_t Lista(const BufferHost& buffer, bool com_terminal) {
    EscritorLinhas escritor(buffer);
    std::size_t linhas = 0;
    for (const std::string& empresa : empresas_) {
      TKovraIni ini(ctx_.raiz, empresa, std::string(kModuloDorn));
      const std::string codigo = ini.LeVar(kSecaoGeral, kChaveCodigo, "");
      std::string linha = empresa + ";" + codigo;
      if (com_terminal) {
        if (codigo.empty() && empresas_.size() != 1) continue;
        linha += ";" + ini.LeVar(kSecaoGeral, kChaveTerminal, "");
      }
      if (!escritor.Acrescenta(linha)) return -1;
      ++linhas;
    }
    return Contagem(linhas);
  }

  // Operation 2: [Geral] and the establishment hash of every company removed; their number.
  std::int16_t Exclui() {
    for (const std::string& empresa : empresas_) {
      TKovraIni(ctx_.raiz, empresa, std::string(kModuloDorn)).RemoveSec(kSecaoGeral);
      ctx_.kovrabase.SetHash(empresa, kRedeDorn, TTipoCfg::tpCfgEstab, "");
    }
    return Contagem(empresas_.size());
  }

  // Operation 1: the lines of `buffer` imported; their number.
  std::int16_t Importa(const BufferHost& buffer) {
    std::vector<LinhaDados> linhas;
    for (std::string_view linha : LinhasDoBuffer(buffer)) linhas.push_back(Campos(linha));
    if (linhas.empty()) return 0;

    const std::string config = ctx_.raiz + "/config";
    AberturaBanco abertura(ctx_.banco, config);

    std::unordered_map<std::string, std::string> atuais;  // listed company -> current code
    for (const std::string& empresa : empresas_) {
      atuais[empresa] =
          TKovraIni(ctx_.raiz, empresa, std::string(kModuloDorn))
              .LeVar(kSecaoGeral, kChaveCodigo, "");
    }
    const bool permite_duplicidade = PermiteDuplicidadeEstabelecimento(ctx_.raiz);

    for (std::size_t i = 0; i < linhas.size(); ++i) {
      const LinhaDados& l = linhas[i];
      if (!permite_duplicidade) {
        const Questao questao = Duplicidade(linhas, i, atuais, config);
        if (!questao.texto.empty()) {
          if (Pergunta(questao)) continue;  // "yes": the line is left out
          Avisa("A importação não foi efetuada completamente.", IconeDialogo::kAviso);
          return Contagem(linhas.size());
        }
      }
      Aplica(l);
    }
    Avisa("A importação foi finalizada.", IconeDialogo::kInformacao);
    return Contagem(linhas.size());
  }

 private:
  // A question about a duplicate code and its icon.
  struct Questao {
    std::string texto;  // "" when there is none
    IconeDialogo icone = IconeDialogo::kErro;
  };

  // The question line `i` raises against a duplicate code, the first of the three that applies.
  Questao Duplicidade(const std::vector<LinhaDados>& linhas, std::size_t i,
                          const std::unordered_map<std::string, std::string>& atuais,
                          const std::string& config) {
    const LinhaDados& l = linhas[i];
    const std::string prefixo = "Código do Estabelecimento da empresa [" + l.empresa + "] ";
    const std::string sufixo = ", portanto será desconsiderado. Deseja continuar?";
    if (ExistCodigoGrupo(ctx_.banco, config, kRedeDorn, l.codigo)) {
      return {prefixo + "já está sendo usado por um grupo " + sufixo};
    }
    const auto atual = atuais.find(l.empresa);
    const std::string& codigo_atual = atual != atuais.end() ? atual->second : vazio_;
    if (l.codigo.empty() || l.codigo == codigo_atual) return {};
    for (std::size_t j = 0; j < i; ++j) {
      if (IguaisSemCaixa(l.codigo, linhas[j].codigo)) {
        return {prefixo + "é igual ao da empresa " + "[" + linhas[j].empresa + "]" + sufixo,
                IconeDialogo::kAviso};
      }
    }
    if (atual == atuais.end()) return {};
    for (const std::string& outra : empresas_) {
      if (atuais.at(outra) == l.codigo) {
        return {prefixo + "já está sendo usado pela empresa " + "[" + outra + "]" + sufixo};
      }
    }
    return {};
  }

  // Writes line `l` into its company's Dorn file and stores its hash, or warns why it cannot.
  // A company that cannot name a file (not 8 letters or digits) and an empty code are skipped
  // without a box.
  void Aplica(const LinhaDados& l) {
    if (!CodigoEmpresaValido(l.empresa)) return;
    if (CaracteresUtf8(l.codigo) > kMaxCodigo) {
      Avisa("O Código do Estabelecimento da empresa [" + l.empresa +
                "] possui mais de 15 dígitos, portanto será desconsiderado.",
            IconeDialogo::kAviso);
      return;
    }
    if (CaracteresUtf8(l.terminal) > kMaxTerminal) {
      Avisa("O Terminal Virtual da empresa [" + l.empresa +
                "] possui mais de 8 dígitos, portanto será desconsiderado.",
            IconeDialogo::kAviso);
      return;
    }
    if (l.codigo.empty()) return;
    TKovraIni ini(ctx_.raiz, l.empresa, std::string(kModuloDorn));
    if (ini.GravaVar(kSecaoGeral, kChaveCodigo, l.codigo) &&
        ini.GravaVar(kSecaoGeral, kChaveTerminal, l.terminal)) {
      ctx_.kovrabase.SetHash(l.empresa, kRedeDorn, TTipoCfg::tpCfgEstab,
                             ctx_.kovrabase.CalculaHashDados(l.empresa, kRedeDorn, l.codigo));
    }
  }

  // Asks `questao` with yes/no buttons; true when answered "yes".
  bool Pergunta(const Questao& questao) {
    PedidoDialogo pedido;
    pedido.titulo = std::string(kTitulo);
    pedido.texto = questao.texto;
    pedido.icone = questao.icone;
    pedido.botoes = {Mensagem(kMsgSim, "Sim"), Mensagem(kMsgNao, "Não")};
    return ctx_.dialogo.Mostra(pedido).botao == 1;
  }

  // Shows `texto` with an OK button.
  void Avisa(const std::string& texto, IconeDialogo icone) {
    PedidoDialogo pedido;
    pedido.titulo = std::string(kTitulo);
    pedido.texto = texto;
    pedido.icone = icone;
    ctx_.dialogo.Mostra(pedido);
  }

  // Catalogue message `numero`, or `padrao` when the context has no catalogue or it is empty.
  std::string Mensagem(int numero, std::string_view padrao) const {
    std::string texto = ctx_.texto_mensagem ? ctx_.texto_mensagem(numero) : std::string();
    return texto.empty() ? std::string(padrao) : texto;
  }

  ContextoDadosEmpresa& ctx_;
  std::vector<std::string> empresas_;
  const std::string vazio_;
};

}  // namespace

void DadosEmpresa(std::span<std::uint8_t> registro, ContextoDadosEmpresa& ctx) {
  if (registro.size() < dados_cfg::kTamanho) return;
  GravaI16(registro, dados_cfg::kResultado, kDadosEmAndamento);
  try {
    const std::uint16_t operacao = LeU16(registro, dados_cfg::kOperacao);
    if (operacao > kDadosListarCodigos) return;
    const std::int32_t tamanho = LeI32(registro, dados_cfg::kTamBuffer);
    BufferHost buffer;
    buffer.dados = static_cast<std::uint8_t*>(LePonteiro(registro, dados_cfg::kBuffer));
    if (operacao != kDadosExcluir && (buffer.dados == nullptr || tamanho <= 0)) {
      GravaI16(registro, dados_cfg::kResultado, -1);
      return;
    }
    buffer.tamanho = tamanho > 0 ? static_cast<std::size_t>(tamanho) : 0;

    Operacao op(ctx, ListaEmpresas(LeTexto(registro, dados_cfg::kEmpresa), ctx.raiz));
    ctx.kovrabase.SetPathRaiz(ctx.raiz);
    ctx.kovrabase.InitDatabase();
    FechaKovrabase fecha(ctx.kovrabase);
    std::int16_t resultado = -1;
    switch (operacao) {
      case kDadosListar: resultado = op.Lista(buffer, true); break;
      case kDadosListarCodigos: resultado = op.Lista(buffer, false); break;
      case kDadosExcluir: resultado = op.Exclui(); break;
      case kDadosImportar: resultado = op.Importa(buffer); break;
    }
    GravaI16(registro, dados_cfg::kResultado, resultado);
  } catch (...) {
    GravaI16(registro, dados_cfg::kResultado, -1);
  }
}

}  // namespace ferlun
