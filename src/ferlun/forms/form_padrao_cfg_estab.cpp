/*
 * Implements a company configuration screen with three parts: an editable company selector, a
 * company/group switch, and a page of fields. The fields sit on one page whose tab header is
 * hidden, above the Salvar, Cancelar, Excluir and Retornar buttons. FormCreate sets the access
 * mode and the unit state that FormShow and the handlers read. FormShow then loads company codes
 * from the installation (or group codes from the database) and asks the host callback for the
 * current code and selection type. Every edit of the selector goes through ExecutaChange, which
 * narrows the list, resets an unknown code, or enables the page and reports a known one to the
 * host. Each signal, filter and timer handler runs inside Protegido, so exceptions end in an error
 * box instead of the event loop.
 */
#include "ferlun/forms/form_padrao_cfg_estab.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "ferlun/forms/texto_qt.h"
#include "ferlun/database/apibanco.h"
#include "ferlun/helpers/lib_empresas.h"
#include "ferlun/helpers/lib_filtros_tecla.h"
#include "ferlun/helpers/lib_privilegio.h"
#include "ferlun/helpers/lib_texto.h"
#include "ferlun/host/evt_log.h"
#include "ferlun/host/info.h"
#include "ferlun/host/internacional.h"
#include "ferlun/messages/catalogo_msg.h"
#include "qxpr/path_find.h"

namespace ferlun {
namespace {


// Compares through QString, ignoring case, so "abc" and "ABC" are equal; this is how the "all"
// entry Msg(250) is matched whatever case it was typed in.
bool IguaisSemCaixa(std::string_view a, std::string_view b) {
  return Q(a).compare(Q(b), Qt::CaseInsensitive) == 0;
}

// Trims whitespace at both ends; code lengths are checked on the trimmed text, so " 1234567"
// counts as 7 characters and fails the 8-character test.
std::string Apara(std::string_view s) { return S(Q(s).trimmed()); }

// Wait cursor for the life of the object.
class CursorEspera {
 public:
  // Override cursors stack in QApplication, so each instance pushes one cursor and its destructor
  // pops it, even when an exception unwinds the scope.
  CursorEspera() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~CursorEspera() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

TFormPadraoCfgEstab::TFormPadraoCfgEstab(const ContextoTela& ctx, QWidget* pai)
    : QWidget(pai), ctx_(ctx) {
  // Every dialog of the screen goes through this wrapper, which carries the window title and the
  // context's message text.
  dialogo_ = std::make_unique<ServicoDialogoRotulado>(*ctx_.dialogo, ctx_.texto_mensagem,
                                                      std::string(kTituloJanela));
  setObjectName("TFormPadraoCfgEstab");
  setWindowTitle(Q(kTituloJanela));

  auto raiz = std::make_unique<QVBoxLayout>();
  auto topo = std::make_unique<QHBoxLayout>();
  auto label2 = std::make_unique<QLabel>("Empresa", this);
  label2->setObjectName("Label2");
  auto combo = std::make_unique<QComboBox>(this);
  combo->setObjectName("ComboBoxEmpresa");
  combo->setEditable(true);
  // No completer, so typed text is never auto-completed; ExecutaChange narrows the list itself.
  combo->setCompleter(nullptr);
  // With NoInsert, Enter never adds the typed text as an item, so the list holds only what
  // PoeItens puts in it.
  combo->setInsertPolicy(QComboBox::NoInsert);
  // Eight characters is the company code length; group codes are limited to 6 in ExecutaChange.
  combo->lineEdit()->setMaxLength(8);
  // Letters and digits whatever way the text arrives (a drop, a paste the keys do not see):
  // a ";" would break the host's list format.
  combo->lineEdit()->setValidator(
      std::make_unique<QRegularExpressionValidator>(QRegularExpression("[A-Za-z0-9]{0,8}"),
                                                    combo->lineEdit())
          .release());  // owned by the edit
  combo->setMinimumWidth(120);
  auto grupo = std::make_unique<QGroupBox>(this);
  grupo->setObjectName("GroupBoxEmpresa");
  auto layout_grupo = std::make_unique<QHBoxLayout>();
  auto rb_empresa = std::make_unique<QRadioButton>("Empresa", grupo.get());
  rb_empresa->setObjectName("RBEmpresa");
  rb_empresa->setChecked(true);
  auto rb_grupo = std::make_unique<QRadioButton>("Grupo", grupo.get());
  rb_grupo->setObjectName("RBGrupo");
  layout_grupo->addWidget(rb_empresa.get());
  layout_grupo->addWidget(rb_grupo.get());
  grupo->setLayout(layout_grupo.release());
  topo->addWidget(label2.get());
  topo->addWidget(combo.get());
  topo->addWidget(grupo.get());
  topo->addStretch();

  auto paginas = std::make_unique<QTabWidget>(this);
  paginas->setObjectName("PageControl");
  auto pagina = std::make_unique<QWidget>();
  pagina->setObjectName("TabSheet1");
  auto img = std::make_unique<QLabel>(pagina.get());
  img->setObjectName("ImgFundo");
  // Keeps the background image below every sibling added to the page later.
  img->lower();
  // The raw pointer stays valid after release because the tab widget takes ownership of the page.
  TabSheet1 = pagina.get();
  paginas->addTab(pagina.release(), "TabSheet1");
  paginas->tabBar()->hide();
  // The headers are hidden, so the page control has nothing to focus: with its Tab stop the
  // focus went to it, on to the hidden header bar, and stayed where it was.
  paginas->setFocusPolicy(Qt::NoFocus);
  paginas->tabBar()->setFocusPolicy(Qt::NoFocus);

  auto botoes = std::make_unique<QHBoxLayout>();
  botoes->addStretch();
  // Each button is parented to this and added to the bottom row; the raw pointer is returned for
  // the member.
  auto cria_botao = [this, &botoes](const char* nome, const char* texto) {
    auto b = std::make_unique<QPushButton>(texto, this);
    b->setObjectName(nome);
    // Enter presses a focused button as Space does (outside a dialog this is all it does).
    b->setAutoDefault(true);
    botoes->addWidget(b.get());
    return b.release();
  };
  BitBtnSalvar = cria_botao("BitBtnSalvar", "Salvar");
  BitBtnCancelar = cria_botao("BitBtnCancelar", "Cancelar");
  BitBtnExcluir = cria_botao("BitBtnExcluir", "Excluir");
  BitBtnRetornar = cria_botao("BitBtnRetornar", "Retornar");

  // The members are raw pointers; the widgets are owned by their Qt parents once released.
  Label2 = label2.release();
  ComboBoxEmpresa = combo.release();
  GroupBoxEmpresa = grupo.release();
  RBEmpresa = rb_empresa.release();
  RBGrupo = rb_grupo.release();
  PageControl = paginas.release();
  ImgFundo = img.release();
  raiz->addLayout(topo.release());
  raiz->addWidget(PageControl, 1);
  raiz->addLayout(botoes.release());
  setLayout(raiz.release());

  // Three filters feed eventFilter: the combo for focus and keys, its line edit for mouse presses,
  // and its popup view for keys and Hide (the close-up).
  ComboBoxEmpresa->installEventFilter(this);
  ComboBoxEmpresa->lineEdit()->installEventFilter(this);
  ComboBoxEmpresa->view()->installEventFilter(this);
  // editTextChanged also fires on programmatic edits, so PoeTextoSelector and PoeItens block
  // signals to keep their own changes from re-entering ExecutaChange.
  QObject::connect(ComboBoxEmpresa, &QComboBox::editTextChanged, this,
                   [this] { Protegido([this] { ComboBoxEmpresaChange(); }); });
  QObject::connect(RBEmpresa, &QRadioButton::clicked, this,
                   [this] { Protegido([this] { RBEmpresaClick(); }); });
  QObject::connect(RBGrupo, &QRadioButton::clicked, this,
                   [this] { Protegido([this] { RBGrupoClick(); }); });
  QObject::connect(BitBtnSalvar, &QPushButton::clicked, this,
                   [this] { Protegido([this] { BitBtnSalvarClick(); }); });
  QObject::connect(BitBtnCancelar, &QPushButton::clicked, this,
                   [this] { Protegido([this] { BitBtnCancelarClick(); }); });
  QObject::connect(BitBtnExcluir, &QPushButton::clicked, this,
                   [this] { Protegido([this] { BitBtnExcluirClick(); }); });
  QObject::connect(BitBtnRetornar, &QPushButton::clicked, this,
                   [this] { Protegido([this] { BitBtnRetornarClick(); }); });
}

TFormPadraoCfgEstab::~TFormPadraoCfgEstab() = default;

void TFormPadraoCfgEstab::FormCreate() {
  // 1. The caption translator, when the installation names the screen translation file.
  const std::filesystem::path traducao = NomeArquivoTraducao(ctx_.raiz);
  // The translator is built only when the path names exactly this file and it exists; otherwise
  // ConfigComp_ stays null and captions are left as built.
  if (!traducao.empty() && traducao.filename() == "ESP_CfKovra.ini" &&
      std::filesystem::exists(traducao)) {
    ConfigComp_ = std::make_unique<TInternacional>(
        TInternacional::DaInstalacao(ctx_.raiz, ctx_.titulo_aplicacao));
    ConfigComp_->TextoMLForm(*this);
  }
  // 2. The event log, the code and the access mode the host may fix.
  LogEventos_ = std::make_unique<TEvtLog>(ctx_.titulo_aplicacao, ctx_.executavel,
                                          ctx_.texto_mensagem);
  CodigoAtual_ = "00000000";
  ModoAcesso_ = "0";
  // The host's answer is cut to one character, so "8x" becomes "8". Without a callback the "0"
  // passed in comes back unchanged.
  ModoAcesso_ = CallBack(kCbModoAcesso, ModoAcesso_).substr(0, 1);
  setProperty("ModoAcesso", Q(ModoAcesso_));  // the host's answer, for those who hold the widget
  // 3. The unit's state.
  Selecao_ = "1";
  TrataGrupos_ = "0";
  DropDown_ = true;
  vEmpTODAS_ = -1;
  FormUsaGrupos_ = false;
  // The package's factory applies the theme (AplicaTemaNorvane) once the screen is made.
}

// Without a host callback the text passed in is returned, so each query keeps its current value.
std::string TFormPadraoCfgEstab::CallBack(int codigo, std::string_view texto) const {
  if (!ctx_.callback) return std::string(texto);
  return ctx_.callback(codigo, texto);
}

// Nothing thrown by a handler reaches Qt: standard exceptions show their what() text, and anything
// else shows a generic message.
void TFormPadraoCfgEstab::Protegido(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    MostraErro(e.what());
  } catch (...) {
    MostraErro("erro desconhecido");
  }
}

// Errors from the error box itself are swallowed, so Protegido never throws.
void TFormPadraoCfgEstab::MostraErro(const std::string& texto) {
  try {
    Caixa(texto, IconeDialogo::kErro);
  } catch (...) {
  }
}

// An empty title falls back to the window title. The result is the number of the button the dialog
// service reports.
int TFormPadraoCfgEstab::Caixa(std::string_view texto, IconeDialogo icone,
                               std::vector<std::string> botoes, int padrao, std::string titulo) {
  PedidoDialogo p;
  p.titulo = titulo.empty() ? std::string(kTituloJanela) : std::move(titulo);
  p.texto = std::string(texto);
  p.icone = icone;
  p.botoes = std::move(botoes);
  p.padrao = padrao;
  return dialogo_->Mostra(p).botao;
}

std::string TFormPadraoCfgEstab::TextoSelector() const { return S(ComboBoxEmpresa->currentText()); }

void TFormPadraoCfgEstab::PoeTextoSelector(const std::string& texto) {
  const QSignalBlocker bloqueio(ComboBoxEmpresa);
  // An exact, case-sensitive match is selected first, so the current index agrees with the text;
  // the cursor then goes to the end so further typing appends.
  const int i = ComboBoxEmpresa->findText(Q(texto), Qt::MatchFixedString | Qt::MatchCaseSensitive);
  if (i >= 0) ComboBoxEmpresa->setCurrentIndex(i);
  ComboBoxEmpresa->setEditText(Q(texto));
  ComboBoxEmpresa->lineEdit()->setCursorPosition(static_cast<int>(Q(texto).size()));
}

void TFormPadraoCfgEstab::PoeItens(const std::vector<std::string>& itens) {
  const QSignalBlocker bloqueio(ComboBoxEmpresa);
  // The shown text is saved and restored, so replacing the items does not change what the selector
  // shows.
  const QString texto = ComboBoxEmpresa->currentText();
  ComboBoxEmpresa->clear();
  for (const std::string& i : itens) ComboBoxEmpresa->addItem(Q(i));
  ComboBoxEmpresa->setEditText(texto);
}

bool TFormPadraoCfgEstab::VerificaComboBoxEmpresa(std::string_view codigo) const {
  // Matches only the items currently in the combo, which may be a narrowed list rather than all of
  // lstEmp_.
  return ComboBoxEmpresa->findText(Q(codigo), Qt::MatchFixedString | Qt::MatchCaseSensitive) >= 0;
}

std::vector<std::string> TFormPadraoCfgEstab::ListaComTodas(
    const std::vector<std::string>& base) const {
  std::vector<std::string> itens;
  // The "all" entry is put first only once it has been detected (vEmpTODAS_ == 1); with -1 or 0
  // the result equals base.
  if (vEmpTODAS_ == 1) itens.push_back(Msg(250));
  itens.insert(itens.end(), base.begin(), base.end());
  return itens;
}

std::vector<std::string> TFormPadraoCfgEstab::GruposAtuais() {
  std::vector<std::string> grupos;
  // Empty when there is no database.
  if (ctx_.banco != nullptr) ctx_.banco->RetornaGrupos(grupos);
  return grupos;
}

void TFormPadraoCfgEstab::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Spontaneous shows come from the window system (for example restoring from minimized), so
  // FormShow runs only on shows the application requests.
  if (e->spontaneous()) return;
  Protegido([this] { FormShow(); });
}

void TFormPadraoCfgEstab::FormShow() {
  // S1.
  if (ctx_.carrega_msg) ctx_.carrega_msg();
  ComboBoxEmpresa->setToolTip(Q(Msg(542)));
  ComboBoxEmpresa->lineEdit()->setToolTip(Q(Msg(542)));  // the text is most of the selector
  ComboBoxEmpresa->setEnabled(true);
  CursorEspera cursor;
  // S2, S3.
  const bool abriu = ctx_.banco != nullptr && ctx_.banco->InicializaVerificaBanco(ctx_.raiz + "/config");
  // Sticky: once the database is opened during any show, this stays true.
  banco_aberto_aqui_ = banco_aberto_aqui_ || abriu;
  // The group switch needs three things: a database opened during this show, groups enabled for
  // kCodigoRede, and a screen that uses groups. This flag also gates reading the group list below.
  const bool chave_visivel = abriu && ctx_.banco->GrupoHabilitado(kCodigoRede) && FormUsaGrupos_;
  GroupBoxEmpresa->setVisible(chave_visivel);
  // S4.
  CodigoAtual_ = CallBack(kCbCodigoAtual, CodigoAtual_);
  // A code is kept only when it trims to 8 characters; "1234" falls back to "00000000".
  CodigoAtual_ = Apara(CodigoAtual_).size() == 8 ? CodigoAtual_.substr(0, 8) : "00000000";
  // S5.
  PageControl->tabBar()->hide();
  // The list and text are emptied before reloading; both helpers block signals, so no change
  // handler runs.
  PoeItens({});
  PoeTextoSelector("");
  PageControl->setCurrentIndex(0);
  lstEmp_.clear();
  lstGrup_.clear();
  // S6.
  CallBack(kCbSelecao, "1");
  TrataGrupos_ = CallBack(kCbTrataGrupos, TrataGrupos_);
  Selecao_ = CallBack(kCbTipoSelecao, Selecao_);
  // S7.
  const bool banco_usavel = ctx_.banco != nullptr && ctx_.banco->PodeUsarBanco();
  // The group code is asked for only under a group selection ("0") with a usable database on a
  // screen that uses groups; otherwise the company code is asked for again.
  if (Selecao_ == "0" && banco_usavel && FormUsaGrupos_) {
    CodigoAtual_ = CallBack(kCbGrupoAtual, CodigoAtual_);
  } else {
    CodigoAtual_ = CallBack(kCbCodigoAtual, CodigoAtual_);
  }
  // Points at the list actually shown; in the single-company branch it stays on lstEmp_, which S10
  // tests.
  const std::vector<std::string>* lista = &lstEmp_;
  if (KovraMultiEmpresa(ctx_.raiz)) {
    // S8.
    LerEmpresas(ctx_.raiz, lstEmp_);
    // The folder's listing order is the file system's; the operator picks from a sorted list.
    std::sort(lstEmp_.begin(), lstEmp_.end());
    if (chave_visivel) ctx_.banco->RetornaGrupos(lstGrup_);
    // With a group selected, the group codes replace the companies as the shown list.
    if (GrupoSelecionado()) lista = &lstGrup_;
    HaEmpresas_ = lista->empty() ? "NAO" : "SIM";
    PoeItens(*lista);
    const std::string primeiro = lista->empty() ? std::string() : lista->front();
    if (!CodigoAtual_.empty() && GrupoSelecionado()) {
      // Group codes are 6 characters, so "ABCDEF12" becomes "ABCDEF".
      CodigoAtual_ = CodigoAtual_.substr(0, 6);
    } else if (Apara(CodigoAtual_).size() != 8 || !VerificaComboBoxEmpresa(CodigoAtual_) ||
               (Selecao_ != "1" && FormUsaGrupos_)) {
      // The first entry replaces a code that is not 8 characters, not in the list, or asked for
      // under a group selection on a group-using screen; with an empty list this is "".
      CodigoAtual_ = primeiro;
    } else {
      CodigoAtual_ = CodigoAtual_.substr(0, 8);
    }
    if (ComboBoxEmpresa->count() > 0) {
      // The code survives only if it is an existing company (under company selection or on a
      // screen without groups), an existing group, or empty; otherwise the first entry is used.
      const bool mostra =
          (ExisteEmpresa(ctx_.raiz, CodigoAtual_) && (Selecao_ == "1" || !FormUsaGrupos_)) ||
          (GrupoSelecionado() && ctx_.banco->ExisteGrupo(CodigoAtual_)) || CodigoAtual_.empty();
      if (!mostra) CodigoAtual_ = primeiro;
      PoeTextoSelector(CodigoAtual_);
    }
    // Setting the radios here must not reload the lists; both click handlers and the popup logic
    // return early while this flag is set.
    IniciandoRB_ = true;
    RBGrupo->setChecked(GrupoSelecionado());
    RBEmpresa->setChecked(!GrupoSelecionado());
    IniciandoRB_ = false;
  } else {
    // S9.
    lstEmp_ = {"00000000"};
    HaEmpresas_ = "SIM";
    PoeItens(lstEmp_);
    CodigoAtual_ = "00000000";
  }
  // S10.
  if (!lista->empty() || ComboBoxEmpresa->count() > 0) PoeTextoSelector(CodigoAtual_);
  // S11.
  CallBack(kCbExibida, "");
  if (ComboBoxEmpresa->isVisible()) ComboBoxEmpresa->setFocus(Qt::OtherFocusReason);
  // Posted to run after the event loop finishes the show, so the access-mode locks apply last.
  PostaAfterShow();
}

void TFormPadraoCfgEstab::PostaAfterShow() {
  // A zero-delay timer bound to this; Qt drops the call if the screen is destroyed first.
  // ExecutaChange also posts it, so its Habilitar(true) is undone again in mode "2".
  QTimer::singleShot(0, this, [this] { Protegido([this] { WmAfterShow(); }); });
}

void TFormPadraoCfgEstab::WmAfterShow() {
  // The access modes are those set by the host: "8" locks the selector and switch, and "2" leaves
  // the page read-only with delete off.
  if (ModoAcesso_ == "8") {
    // The host fixed the company: neither the selector nor the company/group switch may
    // take the screen to another one.
    ComboBoxEmpresa->setEnabled(false);
    GroupBoxEmpresa->setEnabled(false);
  }
  if (ModoAcesso_ == "2") {
    Habilitar(false);
    BitBtnExcluir->setEnabled(false);
  }
}

void TFormPadraoCfgEstab::ComboBoxEmpresaChange() { ExecutaChange(true); }

void TFormPadraoCfgEstab::ExecutaChange(bool repete) {
  std::string texto = TextoSelector();
  if (!GrupoSelecionado() && qxpr::IsCompanyCode(texto)) {
    // A company code typed in another case is the same company, in its one spelling: the
    // screen, its files and its hash never see a second one.
    const std::string canonico = qxpr::CanonicalCompanyCode(texto);
    if (canonico != texto) {
      texto = canonico;
      PoeTextoSelector(texto);
    }
  }
  TextoDigitado_ = texto;
  const std::string todas = Msg(250);
  // Detected once: item 0 is compared, ignoring case, with Msg(250); the result (1 or 0) is kept
  // for the screen's life.
  if (vEmpTODAS_ == -1) {
    vEmpTODAS_ = ComboBoxEmpresa->count() > 0 &&
                         IguaisSemCaixa(S(ComboBoxEmpresa->itemText(0)), todas) ? 1 : 0;
  }
  const bool grupo = GrupoSelecionado();
  const bool e_todas = IguaisSemCaixa(texto, todas);
  const qsizetype limite = grupo ? 6 : 8;
  // A partial entry is shorter than the code length, not an exact item, and not "all". Under
  // company selection, "AB12" (4 < 8) lists the codes starting with "AB12", ignoring case, after
  // "all" if present.
  if (Q(texto).size() < limite && !VerificaComboBoxEmpresa(texto) && !e_todas) {
    // 2. A partial entry narrows the list.
    const std::vector<std::string> base = grupo ? GruposAtuais() : lstEmp_;
    if (!texto.empty()) {
      std::vector<std::string> itens;
      if (vEmpTODAS_ == 1) itens.push_back(todas);
      for (const std::string& c : base) {
        if (Q(c).startsWith(Q(texto), Qt::CaseInsensitive)) itens.push_back(c);
      }
      // When the item count changes the popup is closed, so it reopens fitted to the new list.
      if (static_cast<int>(itens.size()) != ComboBoxEmpresa->count()) ComboBoxEmpresa->hidePopup();
      PoeItens(itens);
    } else {
      if (!IniciandoRB_) ComboBoxEmpresa->hidePopup();
      PoeItens(ListaComTodas(base));
    }
    if (!IniciandoRB_ && DropDown_ && ComboBoxEmpresa->count() > 0 && ComboBoxEmpresa->isVisible()) {
      ComboBoxEmpresa->showPopup();
    }
    PoeTextoSelector(texto);
    // Fields stay disabled while the code is incomplete.
    Habilitar(false);
  } else if (!(VerificaComboBoxEmpresa(texto) && !KovraMultiEmpresa(ctx_.raiz)) &&
             !ExisteEmpresa(ctx_.raiz, texto) &&
             !(ctx_.banco != nullptr && ctx_.banco->ExisteGrupo(texto)) &&
             !(e_todas && vEmpTODAS_ == 1)) {
    // 3. An unknown code: once the code the host names (or the first entry), then nothing.
    if (!repete || reexecutando_) {
      PoeTextoSelector("");
      CodigoAtual_.clear();
      PostaAfterShow();
      return;
    }
    if (!grupo) {
      Caixa(Msg(178), IconeDialogo::kErro);
      HaEmpresas_ = lstEmp_.empty() ? "NAO" : "SIM";
      if (HaEmpresas_ == "SIM") {
        // The host is asked for its current code, starting from "00000000"; if that is no existing
        // company, item 0 of the combo is used, or "" when the combo is empty.
        CodigoAtual_ = CallBack(kCbCodigoAtual, "00000000");
        if (!ExisteEmpresa(ctx_.raiz, CodigoAtual_)) {
          CodigoAtual_ = ComboBoxEmpresa->count() > 0 ? S(ComboBoxEmpresa->itemText(0)) : "";
        }
      } else {
        CodigoAtual_.clear();
      }
    } else {
      // A group that does not exist: the message is shown, the list is reloaded with the
      // database's groups, and item 0 becomes the code.
      Caixa(Msg(743), IconeDialogo::kErro);
      PoeItens(GruposAtuais());
      if (!lstEmp_.empty()) {
        CodigoAtual_ = CallBack(kCbGrupoAtual, CodigoAtual_);
        CodigoAtual_ = ComboBoxEmpresa->count() > 0 ? S(ComboBoxEmpresa->itemText(0)) : "";
      }
    }
    PoeTextoSelector(CodigoAtual_);
    // At most one re-run, however the selector's signals or the host's answers come back here.
    reexecutando_ = true;
    try {
      ExecutaChange(false);
    } catch (...) {
      reexecutando_ = false;
      throw;
    }
    reexecutando_ = false;
    return;
  } else {
    // 4. A known code.
    ComboBoxEmpresa->hidePopup();
    if (!grupo) {
      const std::vector<std::string> itens = ListaComTodas(lstEmp_);
      // The full list is rebuilt only if it differs, so a known code does not reset the list on
      // every keystroke.
      bool iguais = static_cast<int>(itens.size()) == ComboBoxEmpresa->count();
      for (std::size_t i = 0; iguais && i < itens.size(); ++i) {
        iguais = S(ComboBoxEmpresa->itemText(static_cast<int>(i))) == itens[i];
      }
      if (!iguais) PoeItens(itens);
    }
    PoeTextoSelector(texto);
    // The host is told in this order: selection, then the kind ("0" group, "1" company), then the
    // code itself under kCbGrupo or kCbEmpresa.
    CallBack(kCbSelecao, "1");
    CallBack(kCbSelecionado, grupo ? "0" : "1");
    Habilitar(true);
    CallBack(grupo ? kCbGrupo : kCbEmpresa, texto);
  }
  // 5.
  CodigoAtual_ = TextoSelector();
  PostaAfterShow();
}

void TFormPadraoCfgEstab::ComboBoxEmpresaCloseUp() {
  // When nothing was typed, the shown text counts as typed, so the restore below never blanks the
  // selector.
  if (Apara(TextoDigitado_).empty()) TextoDigitado_ = TextoSelector();
  const std::string texto = TextoSelector();
  // Closing the list on something other than an existing company or "all" puts back what was
  // typed; if "AB" was typed and is still shown, nothing changes.
  if (!ExisteEmpresa(ctx_.raiz, texto) && !IguaisSemCaixa(texto, Msg(250)) &&
      texto != TextoDigitado_) {
    PoeTextoSelector(TextoDigitado_);
  }
}

void TFormPadraoCfgEstab::ComboBoxEmpresaEnter() {}

// Only full-length entries are checked on leaving: 8 characters under company selection, 6 under
// group. Shorter text is left as typed.
void TFormPadraoCfgEstab::ComboBoxEmpresaExit() {
  if (!DropDown_) return;
  const std::string texto = TextoSelector();
  const qsizetype n = Q(texto).size();
  const bool grupo = GrupoSelecionado();
  bool limpa = false;
  if (!grupo && n == 8) {
    limpa = !ExisteEmpresa(ctx_.raiz, texto) && !IguaisSemCaixa(texto, Msg(250));
  } else if (grupo && n == 6) {
    limpa = !(ctx_.banco != nullptr && ctx_.banco->ExisteGrupo(texto));
  }
  if (limpa) {
    PoeTextoSelector("");
    CodigoAtual_.clear();
  }
}

bool TFormPadraoCfgEstab::ComboBoxEmpresaKeyDown(int tecla, Qt::KeyboardModifiers mods) {
  const bool cola = (tecla == Qt::Key_V && (mods & Qt::ControlModifier)) ||
                    (tecla == Qt::Key_Insert && (mods & Qt::ShiftModifier)) ||
                    tecla == Qt::Key_Paste;
  // Only F4 and the paste shortcuts are handled; every other key goes on (false).
  if (tecla != Qt::Key_F4 && !cola) return false;
  // When the selector is fixed or disabled these keys are swallowed with no effect.
  if (ModoAcesso_ == "8" || !ComboBoxEmpresa->isEnabled()) return true;
  // Paste never reaches the edit: the selector is emptied instead, and F4 then opens the full
  // list.
  EsvaziaSelector();
  if (tecla == Qt::Key_F4 && ComboBoxEmpresa->isVisible()) ComboBoxEmpresa->showPopup();
  return true;
}

void TFormPadraoCfgEstab::EsvaziaSelector() {
  // An empty selector is a partial entry like any other: the screen shows the full list and
  // disables the fields, and the code it showed is no longer the one being edited.
  PoeTextoSelector("");
  ComboBoxEmpresaChange();
}

bool TFormPadraoCfgEstab::TeclaDaLista(QKeyEvent& k) {
  // The list opens while a code is typed; the keys that edit the text go on to the text, the
  // list keeps those that move in it or choose (arrows, pages, Enter, Escape).
  switch (k.key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return false;
    default:
      break;
  }
  const bool edita = !k.text().isEmpty() || k.key() == Qt::Key_Backspace ||
                     k.key() == Qt::Key_Delete || k.key() == Qt::Key_Left ||
                     k.key() == Qt::Key_Right || k.key() == Qt::Key_Home ||
                     k.key() == Qt::Key_End || k.key() == Qt::Key_Insert;
  if (!edita) return false;
  // Editing keys are sent to the combo, where this same filter sees them as combo key presses, so
  // F4, paste and the character check apply while the list is open.
  QCoreApplication::sendEvent(ComboBoxEmpresa, &k);
  return true;
}

bool TFormPadraoCfgEstab::ComboBoxEmpresaKeyPress(char32_t tecla) {
  // True swallows the key. On a single-company installation or in mode "8" every key that reaches
  // here is swallowed, including Backspace and Delete, so the code cannot be edited.
  if (!KovraMultiEmpresa(ctx_.raiz) || ModoAcesso_ == "8") return true;
  if (tecla < 0x20 || tecla == 0x7f) return false;  // control keys pass
  char32_t filtrada = tecla;
  SomenteLetrasNumeros(filtrada);
  // The key is swallowed when SomenteLetrasNumeros sets it to 0.
  return filtrada == 0;
}

bool TFormPadraoCfgEstab::eventFilter(QObject* alvo, QEvent* e) {
  bool engole = false;
  Protegido([&] {
    // The popup view hiding is the list's close-up.
    if (alvo == ComboBoxEmpresa->view() && e->type() == QEvent::Hide) {
      ComboBoxEmpresaCloseUp();
    } else if (alvo == ComboBoxEmpresa->view() && e->type() == QEvent::KeyPress) {
      engole = TeclaDaLista(*static_cast<QKeyEvent*>(e));
    } else if (alvo == ComboBoxEmpresa->lineEdit() &&
               (e->type() == QEvent::MouseButtonPress ||
                e->type() == QEvent::MouseButtonRelease ||
                e->type() == QEvent::MouseButtonDblClick)) {
      // The middle button pastes the selection on X11: pasting is not possible here.
      engole = static_cast<QMouseEvent*>(e)->button() == Qt::MiddleButton;
    } else if (alvo == ComboBoxEmpresa) {
      if (e->type() == QEvent::FocusIn &&
          static_cast<QFocusEvent*>(e)->reason() != Qt::PopupFocusReason) {
        ComboBoxEmpresaEnter();
      } else if (e->type() == QEvent::FocusOut &&
                 static_cast<QFocusEvent*>(e)->reason() != Qt::PopupFocusReason) {
        ComboBoxEmpresaExit();
      } else if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (ComboBoxEmpresaKeyDown(k->key(), k->modifiers())) {
          engole = true;
        } else if (k->key() != Qt::Key_Tab && k->key() != Qt::Key_Backtab) {
          const QString t = k->text();
          const bool edita = !t.isEmpty() || k->key() == Qt::Key_Delete;
          if (edita) {
            // Delete carries no text, so it is given 0x7f and passes as a control key where
            // editing is allowed.
            const char32_t c = t.isEmpty() ? char32_t{0x7f} : t.toUcs4().value(0);
            engole = ComboBoxEmpresaKeyPress(c);
          }
        }
      }
    }
  });
  // A swallowed event stops here; any other event goes to the base handling.
  return engole || QWidget::eventFilter(alvo, e);
}

void TFormPadraoCfgEstab::RBEmpresaClick() {
  if (IniciandoRB_) return;
  // Shows the companies and selects the first one. The text is set with signals blocked, so
  // ExecutaChange does not run and the host is not told until the next change.
  PoeItens(lstEmp_);
  PoeTextoSelector(lstEmp_.empty() ? std::string() : lstEmp_.front());
  Selecao_ = "1";
}

void TFormPadraoCfgEstab::RBGrupoClick() {
  if (IniciandoRB_) return;
  // Shows the groups read in FormShow and selects the first one, with signals blocked as in
  // RBEmpresaClick.
  PoeItens(lstGrup_);
  PoeTextoSelector(lstGrup_.empty() ? std::string() : lstGrup_.front());
  Selecao_ = "0";
}

void TFormPadraoCfgEstab::Habilitar(bool habilita) {
  // Mode "2" is read-only, so enabling is refused.
  if (ModoAcesso_ == "2") habilita = false;
  // Edit boxes and buttons on the page also need privilege 4 when the context gives a user level;
  // other widgets and group boxes follow habilita alone.
  const bool edita = habilita && ctx_.nivel_usuario ? VerPrivilegio(4, ctx_.nivel_usuario())
                                                    : habilita;
  for (int p = 0; p < PageControl->count(); ++p) {
    for (QWidget* w : PageControl->widget(p)->findChildren<QWidget*>()) {
      if (w == ComboBoxEmpresa || w == ImgFundo) continue;
      if (auto* g = qobject_cast<QGroupBox*>(w)) {
        g->setEnabled(habilita);
        continue;
      }
      const bool campo = qobject_cast<QLineEdit*>(w) != nullptr ||
                         qobject_cast<QAbstractButton*>(w) != nullptr;
      w->setEnabled(campo ? edita : habilita);
    }
  }
  // Disabling also turns off save, cancel and delete but keeps Retornar on, so the screen can
  // always be left; the label follows the selector.
  if (!habilita) {
    BitBtnSalvar->setEnabled(false);
    BitBtnCancelar->setEnabled(false);
    BitBtnExcluir->setEnabled(false);
    Label2->setEnabled(ComboBoxEmpresa->isEnabled());
    BitBtnRetornar->setEnabled(true);
  }
}

void TFormPadraoCfgEstab::DadosModificados(bool flag) {
  DadosModificadosII(flag);
  // With unsaved changes the selector is locked on multi-company installations, so the company
  // cannot change underneath them.
  if (KovraMultiEmpresa(ctx_.raiz)) ComboBoxEmpresa->setEnabled(!flag);
}

void TFormPadraoCfgEstab::DadosModificadosII(bool flag) {
  DadosAlterados_ = flag;
  BitBtnSalvar->setEnabled(flag);
  BitBtnCancelar->setEnabled(flag);
  // Save and cancel are on only while there are changes, and delete only while there are none.
  BitBtnExcluir->setEnabled(!flag);
}

void TFormPadraoCfgEstab::DadosModificadosIA(bool flag) {
  DadosAlterados_ = flag;
  // Opposite polarity to DadosModificadosII: a true flag disables all three buttons and the
  // selector.
  BitBtnSalvar->setEnabled(!flag);
  BitBtnCancelar->setEnabled(!flag);
  BitBtnExcluir->setEnabled(!flag);
  ComboBoxEmpresa->setEnabled(!flag);
}

void TFormPadraoCfgEstab::DesabilitaBotoes() {
  BitBtnSalvar->setEnabled(false);
  BitBtnCancelar->setEnabled(false);
}

void TFormPadraoCfgEstab::BitBtnRetornarClick() {
  // The question loses work on "Sim": "Não" is its default.
  if (DadosAlterados_ &&
      Caixa(Msg(123), IconeDialogo::kPergunta, {kBotaoYes, kBotaoNo}, 2) != 1) {
    return;
  }
  // The order is: close, drop the log, clear the lists, finish the database, and tell the host
  // last.
  fechada_ = true;
  close();
  LogEventos_.reset();
  lstEmp_.clear();
  lstGrup_.clear();
  if (ctx_.banco != nullptr) ctx_.banco->FinalizaBanco();
  CallBack(kCbRetornar, "");
}

}  // namespace ferlun
