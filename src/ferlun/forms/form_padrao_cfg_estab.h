// TFormPadraoCfgEstab: the standard establishment form. It holds the company/group selector,
// the four action buttons and a page control whose pages the derived forms fill; it applies the
// access mode the host hands over, keeps the unsaved-changes state and tells the host which
// company or group is selected.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QWidget>

#include "ferlun/forms/contexto_tela.h"
#include "ferlun/forms/dialogo_rotulado.h"
#include "ferlun/helpers/dialogo.h"

class QComboBox;
class QKeyEvent;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace ferlun {

class TEvtLog;
class TInternacional;

class TFormPadraoCfgEstab : public QWidget {
 public:
  // Builds the widgets (every component a child named as the component). The derived form
  // runs FormCreate once its own components exist. `ctx` is copied; what it points to must
  // outlive the form.
  TFormPadraoCfgEstab(const ContextoTela& ctx, QWidget* pai);
  ~TFormPadraoCfgEstab() override;

  // The form's state, as the handlers left it.
  const std::string& CodigoAtual() const { return CodigoAtual_; }
  const std::string& ModoAcesso() const { return ModoAcesso_; }
  const std::string& HaEmpresas() const { return HaEmpresas_; }
  bool DadosAlterados() const { return DadosAlterados_; }
  const std::string& Selecao() const { return Selecao_; }
  const std::vector<std::string>& lstEmp() const { return lstEmp_; }
  const std::vector<std::string>& lstGrup() const { return lstGrup_; }
  bool FormUsaGrupos() const { return FormUsaGrupos_; }

  // True when `codigo` is an item of the selector.
  bool VerificaComboBoxEmpresa(std::string_view codigo) const;
  // Enables (or disables) every control of the pages other than the selector.
  void Habilitar(bool habilita);
  // The unsaved-changes family.
  void DadosModificados(bool flag);
  void DadosModificadosII(bool flag);
  void DadosModificadosIA(bool flag);
  void DesabilitaBotoes();

 protected:
  // Creation steps 1-3 (the constructor runs them).
  virtual void FormCreate();
  // Showing S1-S11.
  virtual void FormShow();
  // The selector's text changed (typed, picked or set by the screen).
  virtual void ComboBoxEmpresaChange();
  virtual void ComboBoxEmpresaCloseUp();
  virtual void ComboBoxEmpresaEnter();
  virtual void ComboBoxEmpresaExit();
  // A key reaching the selector: true when it is swallowed.
  bool ComboBoxEmpresaKeyDown(int tecla, Qt::KeyboardModifiers mods);
  bool ComboBoxEmpresaKeyPress(char32_t tecla);
  // Empties the selector as the operator would (the change runs: a partial entry).
  void EsvaziaSelector();
  // A key that reached the open list: one that edits the text goes on to the selector (sent
  // there now); true when it was sent, false when the list keeps it. `k` is not kept.
  bool TeclaDaLista(QKeyEvent& k);
  virtual void RBEmpresaClick();
  virtual void RBGrupoClick();
  virtual void BitBtnSalvarClick() {}
  virtual void BitBtnCancelarClick() {}
  virtual void BitBtnExcluirClick() {}
  void BitBtnRetornarClick();
  // Posts the after-show message (WmAfterShow runs from the event loop).
  void PostaAfterShow();
  void WmAfterShow();

  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* alvo, QEvent* e) override;

  // Runs `f`; whatever it throws becomes an error box and the screen goes on.
  void Protegido(const std::function<void()>& f);
  void MostraErro(const std::string& texto);

  // Boxes with the screen's caption; the answer's 1-based button.
  int Caixa(std::string_view texto, IconeDialogo icone, std::vector<std::string> botoes = {},
            int padrao = 1, std::string titulo = {});
  std::string Msg(int numero) const { return ctx_.texto_mensagem(numero); }
  std::string CallBack(int codigo, std::string_view texto) const;
  bool GrupoSelecionado() const { return Selecao_ == "0" && FormUsaGrupos_; }
  std::string TextoSelector() const;
  void PoeTextoSelector(const std::string& texto);
  void PoeItens(const std::vector<std::string>& itens);
  std::vector<std::string> ListaComTodas(const std::vector<std::string>& base) const;
  std::vector<std::string> GruposAtuais();
  // One run of the standard selector algorithm; `repete` tells whether a re-run is allowed.
  void ExecutaChange(bool repete);
  bool reexecutando_ = false;  // inside ExecutaChange's one re-run

  ContextoTela ctx_;
  std::unique_ptr<ServicoDialogoRotulado> dialogo_;

  // Components.
  QComboBox* ComboBoxEmpresa = nullptr;
  QLabel* Label2 = nullptr;
  QGroupBox* GroupBoxEmpresa = nullptr;
  QRadioButton* RBEmpresa = nullptr;
  QRadioButton* RBGrupo = nullptr;
  QPushButton* BitBtnSalvar = nullptr;
  QPushButton* BitBtnCancelar = nullptr;
  QPushButton* BitBtnExcluir = nullptr;
  QPushButton* BitBtnRetornar = nullptr;
  QTabWidget* PageControl = nullptr;
  QWidget* TabSheet1 = nullptr;
  QLabel* ImgFundo = nullptr;

  // Members.
  std::string CodigoAtual_ = "00000000";
  std::string ModoAcesso_ = "0";
  std::string TextoDigitado_;
  std::string HaEmpresas_ = "NAO";
  bool DadosAlterados_ = false;
  std::unique_ptr<TEvtLog> LogEventos_;
  std::unique_ptr<TInternacional> ConfigComp_;

  // The unit's state, one per form.
  std::vector<std::string> lstEmp_;
  std::vector<std::string> lstGrup_;
  std::string Selecao_ = "1";
  std::string TrataGrupos_ = "0";
  bool DropDown_ = true;
  bool IniciandoRB_ = false;
  int vEmpTODAS_ = -1;
  bool FormUsaGrupos_ = false;

  bool banco_aberto_aqui_ = false;  // S2 opened the product database
  bool fechada_ = false;            // "Retornar" closed the screen
};

}  // namespace ferlun
