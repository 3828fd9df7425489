/*
 * An establishment screen for one network. For each company it keeps an establishment code and a
 * virtual terminal in the company's ini file, plus an exclusive-channel switch in the shared
 * confcom file; for each group it keeps the code and terminal in the package database through
 * Apibanco. The constructor builds the three fields on TabSheet1 and routes focus, tooltip and
 * resize events through eventFilter, and operator edits mark the screen modified.
 * ComboBoxEmpresaChange loads the selection and, for a company, compares the stored hash of the
 * code with a freshly computed one. BitBtnSalvarClick and BitBtnExcluirClick write or remove the
 * same stores, and switching selection or cancelling first asks whether to discard pending
 * changes.
 */
#include "ferlun/forms/form_estabelecimento_220229.h"

#include <array>
#include <functional>
#include <memory>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QToolTip>

#include "ferlun/forms/texto_qt.h"
#include "ferlun/database/apibanco.h"
#include "ferlun/database/apikovrabase.h"
#include "ferlun/helpers/caixa_dlg_mensagem.h"
#include "ferlun/helpers/lib_empresas.h"
#include "ferlun/helpers/lib_privilegio.h"
#include "ferlun/host/evt_log.h"
#include "ferlun/host/info.h"
#include "ferlun/ini/kovra_ini.h"

namespace ferlun {
namespace {

constexpr char kModuloDorn[] = "dorn";
constexpr char kHabSubRede[] = "habilitasubrede";
constexpr char kCodigoInvalido[] = "Código do Estabelecimento inválido.";
constexpr char kTerminalInvalido[] = "Terminal Virtual inválido.";


// Accepts only ASCII letters and digits, so accented letters fail; an empty string passes, so
// callers check emptiness separately.
bool SoLetrasNumeros(const QString& t) {
  for (QChar c : t) {
    const char16_t u = c.unicode();
    const bool ok = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
    if (!ok) return false;
  }
  return true;
}

// Runs `depois` once from the event loop after the mouse buttons held now are all released,
// so the click under way is handled first. Owned by `dono` (its parent); deletes itself after.
class AposSoltarMouse final : public QObject {
 public:
  AposSoltarMouse(QObject* dono, std::function<void()> depois)
      : QObject(dono), depois_(std::move(depois)) {
    // A filter on the application object sees every mouse release, wherever it lands.
    QCoreApplication::instance()->installEventFilter(this);
  }

  bool eventFilter(QObject* /*alvo*/, QEvent* e) override {
    // Waits for the release that leaves no button held: with two buttons down, the first release
    // is ignored.
    if (feito_ || e->type() != QEvent::MouseButtonRelease ||
        QGuiApplication::mouseButtons() != Qt::NoButton) {
      return false;
    }
    feito_ = true;
    QCoreApplication::instance()->removeEventFilter(this);
    // Deferred to the event loop, so the release being filtered reaches its target before `depois`
    // runs.
    QTimer::singleShot(0, this, [this] {
      // Moved into a local before deleteLater; the object is freed only once control returns to
      // the event loop.
      const std::function<void()> depois = std::move(depois_);
      deleteLater();
      depois();
    });
    return false;
  }

 private:
  std::function<void()> depois_;
  bool feito_ = false;
};

}  // namespace

TFormEstabelecimento_220229::TFormEstabelecimento_220229(const ContextoTela& ctx, QWidget* pai)
    : TFormPadraoCfgEstab(ctx, pai) {
  setObjectName("TFormEstabelecimento_220229");
  // Widgets are held in unique_ptr until they are parented and placed, then released to Qt
  // ownership below.
  auto grade = std::make_unique<QGridLayout>();
  auto label1 = std::make_unique<QLabel>("Código de Estabelecimento:", TabSheet1);
  label1->setObjectName("Label1");
  auto codigo = std::make_unique<QLineEdit>(TabSheet1);
  codigo->setObjectName("EditCodigoEstab");
  codigo->setMaxLength(15);
  // The validator accepts up to 15 letters and digits, including zero characters, so an empty code
  // can be typed and is refused only at save by CampoValido.
  codigo->setValidator(std::make_unique<QRegularExpressionValidator>(
                           QRegularExpression("[A-Za-z0-9]{0,15}"), codigo.get())
                           .release());  // owned by the field
  auto label3 = std::make_unique<QLabel>("Terminal Virtual:", TabSheet1);
  label3->setObjectName("Label3");
  auto terminal = std::make_unique<QLineEdit>(TabSheet1);
  terminal->setObjectName("EditTerminalVirtual");
  terminal->setMaxLength(8);
  terminal->setValidator(std::make_unique<QRegularExpressionValidator>(
                             QRegularExpression("[A-Za-z0-9]{0,8}"), terminal.get())
                             .release());  // owned by the field
  auto check = std::make_unique<QCheckBox>("Habilita Canais Exclusivos", TabSheet1);
  check->setObjectName("CBox_HabSubRede");
  grade->addWidget(label1.get(), 0, 0);
  grade->addWidget(codigo.get(), 0, 1);
  grade->addWidget(label3.get(), 1, 0);
  grade->addWidget(terminal.get(), 1, 1);
  grade->addWidget(check.get(), 2, 1);
  grade->setColumnStretch(2, 1);
  grade->setRowStretch(3, 1);
  Label1 = label1.release();
  EditCodigoEstab = codigo.release();
  Label3 = label3.release();
  EditTerminalVirtual = terminal.release();
  CBox_HabSubRede = check.release();
  TabSheet1->setLayout(grade.release());
  TabSheet1->setMinimumHeight(120);
  // Runs after every field exists, because the tab chain refers to the new widgets.
  OrdenaTabulacao();

  for (QWidget* w : {static_cast<QWidget*>(EditCodigoEstab),
                     static_cast<QWidget*>(EditTerminalVirtual),
                     static_cast<QWidget*>(CBox_HabSubRede), TabSheet1}) {
    w->installEventFilter(this);
  }
  // findChildren also returns the base form's widgets, so tooltips across the whole screen pass
  // through eventFilter.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
  // textEdited fires on operator typing but not on setText, so loading a company does not mark the
  // screen modified.
  QObject::connect(EditCodigoEstab, &QLineEdit::textEdited, this,
                   [this] { Protegido([this] { DadosModificados(true); }); });
  QObject::connect(EditTerminalVirtual, &QLineEdit::textEdited, this, [this](const QString& t) {
    Protegido([this, t] {
      // The cursor position is saved first because setText moves it to the end; typing in the
      // middle keeps its place after upper-casing.
      const int pos = EditTerminalVirtual->cursorPosition();
      EditTerminalVirtual->setText(t.toUpper());
      EditTerminalVirtual->setCursorPosition(pos);
      DadosModificados(true);
    });
  });
  // A click on the box, by the mouse or by Space, is the operator's change.
  QObject::connect(CBox_HabSubRede, &QCheckBox::clicked, this,
                   [this] { Protegido([this] { CBox_HabSubRedeMouseDown(); }); });
  FormCreate();
}

void TFormEstabelecimento_220229::OrdenaTabulacao() {
  // Reading order; Qt skips what is disabled or hidden, and after "Retornar" Tab leaves the
  // screen for the rest of the window, which brings it back to the selector.
  const std::array<QWidget*, 10> ordem = {
      ComboBoxEmpresa,     RBEmpresa,       RBGrupo,      EditCodigoEstab,
      EditTerminalVirtual, CBox_HabSubRede, BitBtnSalvar, BitBtnCancelar,
      BitBtnExcluir,       BitBtnRetornar};
  // Chains each neighbouring pair, from ComboBoxEmpresa to RBEmpresa through BitBtnExcluir to
  // BitBtnRetornar: nine calls for ten widgets.
  for (std::size_t i = 0; i + 1 < ordem.size(); ++i) setTabOrder(ordem[i], ordem[i + 1]);
}

TFormEstabelecimento_220229::~TFormEstabelecimento_220229() {
  try {
    // Any exception from closing is swallowed so that destruction carries on.
    if (ctx_.kovrabase != nullptr) ctx_.kovrabase->CloseDatabase();
  } catch (...) {
  }
}

void TFormEstabelecimento_220229::FormCreate() {
  TFormPadraoCfgEstab::FormCreate();
  FormUsaGrupos_ = true;
}

void TFormEstabelecimento_220229::FormShow() {
  TFormPadraoCfgEstab::FormShow();
  // D1.
  ctx_.kovrabase->SetPathRaiz(ctx_.raiz);
  // The database opened here is closed by the destructor.
  ctx_.kovrabase->InitDatabase();
  // D2.
  ComboBoxEmpresaChange();
  // D3.
  const bool edita = VerPrivilegio(4, ctx_.nivel_usuario ? ctx_.nivel_usuario() : 0);
  // A field that is already disabled stays disabled; privilege can only take editing away.
  EditCodigoEstab->setEnabled(edita && EditCodigoEstab->isEnabled());
  EditTerminalVirtual->setEnabled(edita && EditTerminalVirtual->isEnabled());
  if (!edita) CBox_HabSubRede->setEnabled(false);
  // D4.
  if (!GroupBoxEmpresa->isHidden() && RBGrupo->isChecked()) CBox_HabSubRede->setEnabled(false);
}

void TFormEstabelecimento_220229::ComboBoxEmpresaChange() {
  TFormPadraoCfgEstab::ComboBoxEmpresaChange();
  // Disabled first, so it stays off unless a valid company enables it below.
  CBox_HabSubRede->setEnabled(false);
  const std::string texto = TextoSelector();
  // ModoAcesso_ "2" keeps the switch read-only even when the privilege allows editing.
  const bool edita = VerPrivilegio(4, ctx_.nivel_usuario ? ctx_.nivel_usuario() : 0) &&
                     ModoAcesso_ != "2";
  if (!GrupoSelecionado()) {
    // The company must exist on disk and pass VerificaComboBoxEmpresa; otherwise the fields keep
    // whatever they held.
    if (Q(texto).size() == 8 && ExisteEmpresa(ctx_.raiz, texto) &&
        VerificaComboBoxEmpresa(texto)) {
      CBox_HabSubRede->setEnabled(edita);
      TKovraIni ini(ctx_.raiz, texto, kModuloDorn);
      EditCodigoEstab->setText(Q(ini.LeVar("Geral", "CodigoEstabelecimento", "")));
      // Upper-cased on load, matching what the edit handler does while typing.
      EditTerminalVirtual->setText(Q(ini.LeVar("Geral", "TerminalVirtual", "")).toUpper());
      // Read from confcom with no company, so every company shows the same value for the switch.
      CBox_HabSubRede->setChecked(
          TKovraIni(ctx_.raiz, "", "confcom").LeVar("Dorn", "HabilitaSubRede", "0") == "1");
      CarregaDadosHash(CodigoAtual_);
      // Loading is not an edit, so the modified flag is cleared once the fields are filled.
      DadosModificados(false);
    }
  } else if (Q(texto).size() == 6) {
    CBox_HabSubRede->setChecked(false);
    CBox_HabSubRede->setEnabled(false);
    std::string codigo, adicional;
    if (ctx_.banco->RetornaEstabelecimentoAdd(kCodigoRede, texto, codigo, adicional)) {
      EditCodigoEstab->setText(Q(codigo));
      EditTerminalVirtual->setText(Q(adicional).toUpper());
    } else {
      // With no record, both fields are cleared so that a previous group's values do not linger.
      EditCodigoEstab->clear();
      EditTerminalVirtual->clear();
    }
    // Groups have no hash check; the code only gets its normal colour back.
    EstabValido();
    DadosModificados(false);
  }
}

void TFormEstabelecimento_220229::CorCodigo(unsigned cor) {
  cor_codigo_ = cor;
  QPalette p = EditCodigoEstab->palette();
  // cor holds red in the low byte, then green, then blue: 0x0000FF gives rgb(255,0,0) and 0x333333
  // gives rgb(51,51,51).
  const QColor rgb(static_cast<int>(cor & 0xFF), static_cast<int>((cor >> 8) & 0xFF),
                   static_cast<int>((cor >> 16) & 0xFF));
  // Enabled text only: a disabled field keeps the disabled grey, so it looks disabled.
  p.setColor(QPalette::Active, QPalette::Text, rgb);
  p.setColor(QPalette::Inactive, QPalette::Text, rgb);
  EditCodigoEstab->setPalette(p);
  EditCodigoEstab->setProperty("CorTexto", cor);
}

void TFormEstabelecimento_220229::EstabValido() { CorCodigo(0x333333); }

void TFormEstabelecimento_220229::CarregaDadosHash(const std::string& empresa) {
  // The colour is reset first, so an empty code or a matching one shows normal text.
  CorCodigo(0x333333);
  const std::string codigo = S(EditCodigoEstab->text());
  const std::string guardado = ctx_.kovrabase->GetHash(empresa, kCodigoRede, TTipoCfg::tpCfgEstab);
  const std::string calculado = ctx_.kovrabase->CalculaHashDados(empresa, kCodigoRede, codigo);
  // A non-empty code whose hash differs from the stored one goes on to a box and red text.
  if (codigo.empty() || guardado == calculado) return;
  // A differing stored hash gives the error box; no stored hash at all gives the warning box
  // instead.
  if (!guardado.empty()) {
    Caixa("ERRO : o Código de Estabelecimento está inválido!\r\nFavor conferir o valor em "
          "vermelho, confirmar ou corrigir, e salvar.\r\nEnquanto isto não for feito, este "
          "Estabelecimento não fará transações!",
          IconeDialogo::kErro);
  } else {
    Caixa("ATENÇÃO : o Código de Estabelecimento pode estar inválido!\r\nFavor conferir o valor "
          "em vermelho, confirmar ou corrigir, e salvar.\r\nEnquanto isto não for feito, este "
          "Estabelecimento pode não fazer transações!",
          IconeDialogo::kAviso);
  }
  // Either box leaves the code red until a save calls GravaDadosHash, which resets it.
  CorCodigo(0x0000FF);
}

void TFormEstabelecimento_220229::GravaDadosHash(const std::string& empresa) {
  // Stores the hash of the code as saved, so the next load compares equal and shows no box.
  ctx_.kovrabase->SetHash(empresa, kCodigoRede, TTipoCfg::tpCfgEstab,
                          ctx_.kovrabase->CalculaHashDados(empresa, kCodigoRede,
                                                           S(EditCodigoEstab->text())));
  EstabValido();
}

void TFormEstabelecimento_220229::RemoveDadosHash(const std::string& empresa) {
  // An empty hash is stored; CarregaDadosHash warns if a non-empty code is later found with it.
  ctx_.kovrabase->SetHash(empresa, kCodigoRede, TTipoCfg::tpCfgEstab, "");
  EstabValido();
}

bool TFormEstabelecimento_220229::ExistCodigoEstab(std::string_view atual,
                                                   std::string_view codigo) {
  // A blank or whitespace-only code never counts as a duplicate.
  if (Q(codigo).trimmed().isEmpty()) return false;
  for (const std::string& e : empresas_.Empresas(ctx_.raiz)) {
    // The current company is skipped, so saving its own code again is allowed; the company names
    // and codes are compared ignoring case.
    if (Q(e).compare(Q(atual), Qt::CaseInsensitive) == 0) continue;
    const std::string outro =
        TKovraIni(ctx_.raiz, e, kModuloDorn).LeVar("Geral", "CodigoEstabelecimento", "");
    if (Q(outro).compare(Q(codigo), Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

void TFormEstabelecimento_220229::Monta_Msg_Log(std::string_view operacao,
                                                const std::string& empresa) {
  // With no event log configured, nothing is logged.
  if (!LogEventos_) return;
  std::string texto = "Dorn/Estabelecimento/" + empresa;
  // Any operation other than INCLUSAO, compared ignoring case, is logged as an exclusion.
  if (Q(operacao).compare("INCLUSAO", Qt::CaseInsensitive) == 0) {
    texto += "\r\nEstab: " + S(EditCodigoEstab->text()) + "\r\nTermVirtual: " +
             S(EditTerminalVirtual->text()) + "HabSub-rede: " +
             (CBox_HabSubRede->isChecked() ? "1" : "0");
  } else {
    texto += " - Opção Exclusão";
  }
  LogEventos_->LogMsg(texto, kEventoInformacao, 1);
}

bool TFormEstabelecimento_220229::CampoValido(QLineEdit* campo, std::string_view texto_erro) {
  // Empty text gets past the field's validator, so it is refused here along with any character
  // that is not a letter or digit.
  if (!campo->text().isEmpty() && SoLetrasNumeros(campo->text())) return true;
  Caixa(texto_erro, IconeDialogo::kErro);
  campo->setFocus(Qt::OtherFocusReason);
  return false;
}

// Both fields are checked before any store is written.
void TFormEstabelecimento_220229::BitBtnSalvarClick() {
  TFormPadraoCfgEstab::BitBtnSalvarClick();
  if (!CampoValido(EditCodigoEstab, kCodigoInvalido)) return;
  if (!CampoValido(EditTerminalVirtual, kTerminalInvalido)) return;
  const std::string texto = TextoSelector();
  const std::string codigo = S(EditCodigoEstab->text());
  const std::string terminal = S(EditTerminalVirtual->text());
  // When the installation allows duplicates, the uniqueness checks below are skipped.
  const bool duplicidade = PermiteDuplicidadeEstabelecimento(ctx_.raiz);
  if (!GrupoSelecionado() && Q(texto).size() == 8) {
    // The code must not appear in another company's ini file, nor be reported by
    // ExisteCodigoEstabGrupo.
    if (!duplicidade && (ExistCodigoEstab(CodigoAtual_, codigo) ||
                         ctx_.banco->ExisteCodigoEstabGrupo(kCodigoRede, codigo))) {
      Caixa("Esse código de estabelecimento já está sendo usado por outra empresa.",
            IconeDialogo::kAviso);
      EditCodigoEstab->setFocus(Qt::OtherFocusReason);
      return;
    }
    // The writes run in order and stop at the first failure: a failed confcom write leaves the
    // company's file untouched.
    const std::string hab = CBox_HabSubRede->isChecked() ? "1" : "0";
    TKovraIni confcom(ctx_.raiz, "", "confcom");
    TKovraIni dorn(ctx_.raiz, CodigoAtual_, kModuloDorn);
    // A write that fails stops the save: no hash and no event-log entry for a partial save.
    const bool gravou = confcom.GravaVar("229", kHabSubRede, hab) &&
                        confcom.GravaVar("dorn", kHabSubRede, hab) &&
                        dorn.GravaVar("geral", "codigoestabelecimento", codigo) &&
                        dorn.GravaVar("geral", "terminalvirtual", terminal);
    if (!gravou) {
      Caixa(Msg(175), IconeDialogo::kErro);
      return;
    }
    Monta_Msg_Log("INCLUSAO", CodigoAtual_);
    // The hash is written only after the ini files, so it matches the code now saved.
    GravaDadosHash(CodigoAtual_);
    DadosModificados(false);
  } else if (GrupoSelecionado() && Q(texto).size() == 6) {
    // For a group, the database check is ExisteEstabSemGrupo with the group itself, in place of
    // ExisteCodigoEstabGrupo.
    if (!duplicidade && (ExistCodigoEstab(CodigoAtual_, codigo) ||
                         ctx_.banco->ExisteEstabSemGrupo(kCodigoRede, texto, codigo))) {
      Caixa("Esse código de estabelecimento já está sendo usado por outra empresa ou grupo.",
            IconeDialogo::kAviso);
      EditCodigoEstab->setFocus(Qt::OtherFocusReason);
      return;
    }
    std::string existente;
    // The group's existing record is updated; otherwise a new one is inserted.
    const bool ok = ctx_.banco->RetornaEstabelecimento(kCodigoRede, texto, existente)
                        ? ctx_.banco->AtualizaEstabelecimentoAdd(kCodigoRede, texto, codigo, terminal)
                        : ctx_.banco->InsereEstabelecimentoAdd(kCodigoRede, texto, codigo, terminal);
    if (!ok) {
      Caixa(Msg(175), IconeDialogo::kErro);
      return;
    }
    DadosModificados(false);
  } else {
    // Neither a company nor a group is selected: nothing can be saved, and the operator is
    // told so rather than left with a button that does nothing.
    Caixa(Msg(GrupoSelecionado() ? 743 : 178), IconeDialogo::kErro);
    ComboBoxEmpresa->setFocus(Qt::OtherFocusReason);
    return;
  }
  // Reached only after a successful save; every failure path returns before it.
  PostaAfterShow();
}

void TFormEstabelecimento_220229::ExcluiEmpresa(const std::string& empresa) {
  Monta_Msg_Log("EXCLUSAO", empresa);
  // Removes only the company's geral section and its hash; the switch in confcom is left as it is.
  TKovraIni(ctx_.raiz, empresa, kModuloDorn).RemoveSec("geral");
  RemoveDadosHash(empresa);
}

void TFormEstabelecimento_220229::BitBtnExcluirClick() {
  TFormPadraoCfgEstab::BitBtnExcluirClick();
  const TextoCatalogo texto = ctx_.texto_mensagem;
  if (!VerPrivilegioEx(*dialogo_, texto, 0, 4, ctx_.nivel_usuario ? ctx_.nivel_usuario() : 0)) {
    return;
  }
  const std::string selecao = TextoSelector();
  const std::string titulo(kTituloJanela);
  // Only answer 1, the Yes button, confirms; any other answer declines.
  auto confirma = [this](const std::string& pergunta) {
    return Caixa(pergunta, IconeDialogo::kPergunta, {kBotaoYes, kBotaoNo}, 2) == 1;
  };
  if (!GrupoSelecionado() && Q(selecao).size() == 8) {
    int resposta = 0;
    // Three choices only on a multi-company installation outside access mode 8; otherwise answer 2
    // is Cancelar and falls through to the return below.
    bool tres = KovraMultiEmpresa(ctx_.raiz) && ModoAcesso_ != "8";
    if (tres) {
      const std::string b[] = {"Atual", "Todas", "Cancelar"};
      resposta = CaixaDlgMensagemEx(*dialogo_, titulo, "Qual configuração deseja excluir ?", b, 3, 2);
    } else {
      const std::string b[] = {"Continuar", "Cancelar"};
      resposta = CaixaDlgMensagemEx(*dialogo_, titulo, "A configuração será excluída!", b, 2, 1);
    }
    if (resposta == 1) {
      if (!confirma("Deseja realmente excluir a configuração da empresa [" + CodigoAtual_ + "] ?")) {
        return;
      }
      ExcluiEmpresa(CodigoAtual_);
    } else if (resposta == 2 && tres) {
      if (!confirma("Deseja realmente excluir a configuração de Todas empresas ?")) return;
      const std::string todas = Msg(250);
      // Clears every company listed in the selector, so only companies currently shown are
      // affected.
      for (int i = 0; i < ComboBoxEmpresa->count(); ++i) {
        const std::string e = S(ComboBoxEmpresa->itemText(i));
        if (Q(e).compare(Q(todas), Qt::CaseInsensitive) == 0) continue;  // the pseudo-entry
        ExcluiEmpresa(e);
      }
    } else {
      return;
    }
  } else if (GrupoSelecionado() && Q(selecao).size() == 6) {
    const std::string b[] = {"Atual", "Todos", "Cancelar"};
    const int resposta =
        CaixaDlgMensagemEx(*dialogo_, titulo, "Qual configuração deseja excluir ?", b, 3, 2);
    if (resposta == 1) {
      if (!confirma("Deseja realmente excluir a configuração do grupo [" + selecao + "] ?")) return;
      // Group removal uses the code currently shown in the field.
      ctx_.banco->RemoveEstabelecimento(kCodigoRede, selecao, S(EditCodigoEstab->text()));
    } else if (resposta == 2) {
      if (!confirma("Deseja realmente excluir a configuração de todos os grupos?")) return;
      for (int i = 0; i < ComboBoxEmpresa->count(); ++i) {
        const std::string g = S(ComboBoxEmpresa->itemText(i));
        std::string codigo;
        // Each selector entry that has a record is removed with its stored code; entries without
        // one are skipped.
        if (ctx_.banco->RetornaEstabelecimento(kCodigoRede, g, codigo)) {
          ctx_.banco->RemoveEstabelecimento(kCodigoRede, g, codigo);
        }
      }
    } else {
      return;
    }
  } else {
    return;
  }
  // The reload after deletion refills the fields from what remains, and then the modified flag is
  // cleared.
  ComboBoxEmpresaChange();
  DadosModificados(false);
}

bool TFormEstabelecimento_220229::DescartaAlteracoes() {
  // Returns true when nothing is pending or the operator answers Yes; otherwise the changes stay
  // and the caller must not move on.
  if (!DadosAlterados_) return true;
  if (Caixa("Deseja cancelar as alterações ?", IconeDialogo::kPergunta, {kBotaoYes, kBotaoNo},
            2) != 1) {
    return false;
  }
  // Nothing is pending now: the selector, which pending changes lock, is free again whatever
  // the reload finds.
  DadosModificados(false);
  return true;
}

void TFormEstabelecimento_220229::BitBtnCancelarClick() {
  TFormPadraoCfgEstab::BitBtnCancelarClick();
  if (!DescartaAlteracoes()) return;
  ComboBoxEmpresaChange();
}

bool TFormEstabelecimento_220229::TrocaSelecaoPermitida() {
  // Access mode 8 never allows a switch; in any other mode it is allowed once pending changes are
  // discarded.
  if (ModoAcesso_ != "8" && DescartaAlteracoes()) return true;
  // Stays where it was: the switch shows the selection the screen still has.
  IniciandoRB_ = true;
  RBGrupo->setChecked(GrupoSelecionado());
  RBEmpresa->setChecked(!GrupoSelecionado());
  IniciandoRB_ = false;
  return false;
}

void TFormEstabelecimento_220229::RBEmpresaClick() {
  // The base switch and the reload happen only when leaving the old selection is allowed.
  if (IniciandoRB_ || !TrocaSelecaoPermitida()) return;
  TFormPadraoCfgEstab::RBEmpresaClick();
  ComboBoxEmpresaChange();
}

void TFormEstabelecimento_220229::RBGrupoClick() {
  if (IniciandoRB_ || !TrocaSelecaoPermitida()) return;
  TFormPadraoCfgEstab::RBGrupoClick();
  ComboBoxEmpresaChange();
}

void TFormEstabelecimento_220229::ComboBoxEmpresaEnter() {
  TFormPadraoCfgEstab::ComboBoxEmpresaEnter();
  CallBack(kCbAjuda, Msg(389));
  CallBack(kCbAjuda, "Selecione a empresa para configurar.");
}

void TFormEstabelecimento_220229::ComboBoxEmpresaExit() {
  TFormPadraoCfgEstab::ComboBoxEmpresaExit();
  CallBack(kCbAjuda, "");
}

void TFormEstabelecimento_220229::EditCodigoEstabEnter() {
  CallBack(kCbAjuda, "Digite o código de estabelecimento para a empresa.");
}

void TFormEstabelecimento_220229::EditCodigoEstabExit() { CallBack(kCbAjuda, ""); }

void TFormEstabelecimento_220229::EditTerminalVirtualEnter() {
  CallBack(kCbAjuda, "Digite o terminal virtual para a empresa.");
}

void TFormEstabelecimento_220229::CBox_HabSubRedeExit() {
  // The warning appears only when the switch is left checked.
  if (!CBox_HabSubRede->isChecked()) return;
  if (QGuiApplication::mouseButtons() != Qt::NoButton) {
    // The box is left by a press on another control (most often "Salvar"): a box opened now
    // would take that click. It opens once the click is over.
    if (aviso_canal_pendente_) return;
    // The flag stops a second pending warning if focus leaves again before the mouse is released.
    aviso_canal_pendente_ = true;
    std::make_unique<AposSoltarMouse>(this, [this] {
      aviso_canal_pendente_ = false;
      Protegido([this] { AvisoCanalExclusivo(); });
    }).release();  // the form owns it; it deletes itself once it has run
    return;
  }
  AvisoCanalExclusivo();
}

void TFormEstabelecimento_220229::AvisoCanalExclusivo() {
  Caixa("Com a opção Canal Exclusivo ativa, a configuração é obrigatória.\nSelecione Comunicação "
        "para entrar os novos dados.",
        IconeDialogo::kAviso, {}, 1, "Dorn");
}

// The click only marks the screen modified; the switch's value is read at save.
void TFormEstabelecimento_220229::CBox_HabSubRedeMouseDown() { DadosModificados(true); }

void TFormEstabelecimento_220229::TabSheet1Resize() {
  // Keeps the background image covering the whole tab after each resize.
  ImgFundo->setGeometry(0, 0, TabSheet1->width(), TabSheet1->height());
}

void TFormEstabelecimento_220229::MostraDica(QWidget* w) {
  const QString dica = w->toolTip();
  if (dica.isEmpty()) return;
  // The timer is bound to `w`, so it is dropped if the widget is destroyed first; the tip shows
  // only if the mouse is still over it.
  QTimer::singleShot(kAtrasoDica, w, [w, dica] {
    if (w->underMouse()) QToolTip::showText(QCursor::pos(), dica, w, QRect(), kDuracaoDica);
  });
}

bool TFormEstabelecimento_220229::eventFilter(QObject* alvo, QEvent* e) {
  bool engole = false;
  // Tooltip events are consumed (engole) so that only MostraDica's delayed tip appears; every
  // other event also reaches the base filter.
  Protegido([&] {
    const QEvent::Type t = e->type();
    const bool entra = t == QEvent::FocusIn;
    // Losing focus to a popup, such as the field's context menu, does not count as leaving the
    // field.
    const bool sai = t == QEvent::FocusOut &&
                     static_cast<QFocusEvent*>(e)->reason() != Qt::PopupFocusReason;
    if (t == QEvent::ToolTip && alvo->isWidgetType()) {
      MostraDica(static_cast<QWidget*>(alvo));
      engole = true;
    } else if (alvo == EditCodigoEstab) {
      if (entra) EditCodigoEstabEnter();
      if (sai) EditCodigoEstabExit();
    } else if (alvo == EditTerminalVirtual) {
      if (entra) EditTerminalVirtualEnter();
      // Leaving the terminal field clears the help the same way as leaving the code field.
      if (sai) EditCodigoEstabExit();
    } else if (alvo == CBox_HabSubRede) {
      if (sai) CBox_HabSubRedeExit();
    } else if (alvo == TabSheet1 && t == QEvent::Resize) {
      TabSheet1Resize();
    }
  });
  if (engole) return true;
  return TFormPadraoCfgEstab::eventFilter(alvo, e);
}

}  // namespace ferlun
