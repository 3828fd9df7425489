/*
 * Loads the configuration package as a shared library, resolves its entry points, and converts
 * between the package's fixed-size byte records and the host's types. Carrega must succeed before
 * any other call: it runs CarregaPacote only once every entry point has resolved, and the
 * destructor undoes that with DescarregaPacote. Each record is a zero-filled array read and
 * written at the field offsets of ferlun's layout tables. Text comes back through buffers the host
 * sizes.
 */
#include "cfkovra/pacote_host.h"

#include <algorithm>
#include <array>
#include <span>

#include "ferlun/host/registros_host.h"

// The host's layout tables must match the sizes the package was built with, so a mismatch stops
// the build instead of letting the package write past a record.
static_assert(ferlun::info_modulo::kTamanho == FERLUN_TAM_INFO_MODULO);
static_assert(ferlun::tab_callback::kTamanho == FERLUN_TAM_TAB_CALLBACK);
static_assert(ferlun::dados_cfg::kTamanho == FERLUN_TAM_DADOS_CFG);

namespace cfkovra {

namespace {

// Looks up `nome` into `*fn`; on failure `erro` names the entry point and the file.
template <typename Fn>
bool Resolve(qxpr::SharedLibrary& biblioteca, const char* nome, Fn* fn, const std::string& arquivo,
             std::string& erro) {
  // A lookup that reports success but yields a null pointer still counts as missing.
  if (biblioteca.Function(nome, fn) == QX_OK && *fn != nullptr) return true;
  erro = "o pacote " + arquivo + " não exporta " + nome;
  return false;
}

}  // namespace

std::unique_ptr<PacoteHost> PacoteHost::Carrega(const std::string& arquivo, std::string& erro) {
  std::unique_ptr<PacoteHost> pacote(new PacoteHost());
  const QX_RESULT rc = pacote->biblioteca_.Load(arquivo.c_str(), QX_DLL_SEARCH_OWN_DIR);
  if (rc != QX_OK) {
    erro = "não foi possível carregar o pacote " + arquivo + " (" + QX_ErrorName(rc) + ")";
    return nullptr;
  }
  PacoteHost& p = *pacote;
  // The || chain stops at the first missing entry point, so `erro` names only that one.
  if (!Resolve(p.biblioteca_, "CarregaPacote", &p.carrega_pacote_, arquivo, erro) ||
      !Resolve(p.biblioteca_, "DescarregaPacote", &p.descarrega_pacote_, arquivo, erro) ||
      !Resolve(p.biblioteca_, "ObtemInformacoes", &p.obtem_informacoes_, arquivo, erro) ||
      !Resolve(p.biblioteca_, "CallBackInformacoes", &p.callback_informacoes_, arquivo, erro) ||
      !Resolve(p.biblioteca_, "DadosEmpresa", &p.dados_empresa_, arquivo, erro) ||
      !Resolve(p.biblioteca_, "LeMensagens", &p.le_mensagens_, arquivo, erro) ||
      !Resolve(p.biblioteca_, "CarregaMsg", &p.carrega_msg_, arquivo, erro) ||
      !Resolve(p.biblioteca_, "CriaTela", &p.cria_tela_, arquivo, erro)) {
    p.descarrega_pacote_ = nullptr;  // never loaded: nothing to undo
    return nullptr;
  }
  // CarregaPacote runs only here, after all eight entry points resolved, so the destructor's
  // unload always pairs with this load.
  p.carrega_pacote_();
  return pacote;
}

PacoteHost::~PacoteHost() {
  if (descarrega_pacote_ != nullptr) descarrega_pacote_();
}

InfoModulo PacoteHost::ObtemInformacoes() {
  namespace im = ferlun::info_modulo;
  // Zero-filled, so any field the package leaves unwritten reads as empty text or 0.
  std::vector<std::uint8_t> registro(im::kTamanho, 0);
  obtem_informacoes_(registro.data());
  const std::span<const std::uint8_t> r(registro);
  InfoModulo info;
  info.versao = ferlun::LeTexto(r, im::kVersao);
  info.nome_curto = ferlun::LeTexto(r, im::kNomeCurto);
  info.descricao = ferlun::LeTexto(r, im::kDescricao);
  info.rede = ferlun::LeU16(r, im::kRede);
  info.caption_tela = ferlun::LeTexto(r, im::kCaptionTela);
  info.classe_tela = ferlun::LeTexto(r, im::kClasseTela);
  info.titulo_janela = ferlun::LeTexto(r, im::kTituloJanela);
  return info;
}

std::string PacoteHost::Mensagem(std::int32_t numero) {
  carrega_msg_();
  std::vector<char> texto(FERLUN_TAM_TEXTO_MSG, '\0');
  // A negative result means no such message and gives an empty string.
  if (le_mensagens_(texto.data(), static_cast<std::uint32_t>(texto.size()), numero) < 0) return "";
  // Forces a terminator even when the package fills every byte.
  texto.back() = '\0';
  return texto.data();
}

ResultadoDados PacoteHost::Dados(std::uint16_t operacao, const std::string& empresa,
                                 const std::vector<std::string>& linhas, std::int32_t tamanho) {
  namespace dc = ferlun::dados_cfg;
  // A negative `tamanho` gives an empty buffer, passed as a null pointer, while the record still
  // carries `tamanho` as given. Lines are packed zero-separated until the buffer is full. For
  // example, {"AB","C"} with size 4 gives "AB\0C", and the last zero is dropped.
  std::vector<char> buffer(static_cast<std::size_t>(std::max<std::int32_t>(tamanho, 0)), '\0');
  std::size_t usado = 0;
  for (const std::string& linha : linhas) {
    for (const char c : linha) {
      if (usado < buffer.size()) buffer[usado++] = c;
    }
    if (usado < buffer.size()) buffer[usado++] = '\0';
  }
  std::array<std::uint8_t, dc::kTamanho> registro{};
  ferlun::GravaU16(registro, dc::kOperacao, operacao);
  // Cut to the field's width minus one so the field keeps its terminating zero.
  ferlun::GravaTexto(registro, dc::kEmpresa, empresa.substr(0, dc::kEmpresa.largura - 1));
  ferlun::GravaI32(registro, dc::kTamBuffer, tamanho);
  ferlun::GravaPonteiro(registro, dc::kBuffer, buffer.empty() ? nullptr : buffer.data());
  dados_empresa_(registro.data());
  ResultadoDados resultado;
  resultado.resultado = ferlun::LeI16(registro, dc::kResultado);
  resultado.linhas = LinhasDoBuffer(buffer);
  return resultado;
}

void PacoteHost::CallBackInformacoes(std::int16_t nivel, FuncaoCallBack funcao) {
  namespace tc = ferlun::tab_callback;
  std::array<std::uint8_t, tc::kTamanho> registro{};
  ferlun::GravaI16(registro, tc::kNivelUsuario, nivel);
  ferlun::GravaPonteiro(registro, tc::kFuncaoCallBack, reinterpret_cast<const void*>(funcao));
  callback_informacoes_(registro.data());
}

QWidget* PacoteHost::CriaTela(const std::string& classe, QWidget* pai) {
  return static_cast<QWidget*>(cria_tela_(classe.c_str(), pai));
}

std::vector<std::string> LinhasDoBuffer(const std::vector<char>& buffer) {
  std::vector<std::string> linhas;
  std::size_t i = 0;
  while (i < buffer.size()) {
    // Each zero-ended run becomes a line, and a trailing run without a zero is still taken. An
    // empty run ends the list, so "AB\0\0C" gives only "AB".
    const auto fim = std::find(buffer.begin() + static_cast<std::ptrdiff_t>(i), buffer.end(), '\0');
    const std::size_t n = static_cast<std::size_t>(fim - buffer.begin()) - i;
    if (n == 0) break;
    linhas.emplace_back(buffer.data() + i, n);
    i += n + 1;
  }
  return linhas;
}

}  // namespace cfkovra
