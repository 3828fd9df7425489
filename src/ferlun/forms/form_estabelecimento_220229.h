// TFormEstabelecimento_220229: the Dorn establishment screen. On the standard form's page it
// edits the establishment code and virtual terminal of a company (its Dorn file, the shared
// exclusive-channels switch and the code's integrity hash) or of a group (the product
// database's group establishment row).
#pragma once

#include <string>
#include <string_view>

#include "ferlun/forms/form_padrao_cfg_estab.h"
#include "ferlun/helpers/empresas_em_cache.h"

class QCheckBox;
class QLineEdit;

namespace ferlun {

class TFormEstabelecimento_220229 final : public TFormPadraoCfgEstab {
 public:
  // Builds the standard form, the Dorn fields, and runs FormCreate. `ctx` as for the base.
  TFormEstabelecimento_220229(const ContextoTela& ctx, QWidget* pai);
  // FormDestroy: closes the configuration database.
  ~TFormEstabelecimento_220229() override;

  // True when a company other than `atual` has `codigo` (ignoring case) in its Dorn file. The
  // companies are listed again only when the company folder changed since the last check.
  bool ExistCodigoEstab(std::string_view atual, std::string_view codigo);

 protected:
  void FormCreate() override;
  void FormShow() override;
  void ComboBoxEmpresaChange() override;
  void ComboBoxEmpresaEnter() override;
  void ComboBoxEmpresaExit() override;
  void RBEmpresaClick() override;
  void RBGrupoClick() override;
  void BitBtnSalvarClick() override;
  void BitBtnCancelarClick() override;
  void BitBtnExcluirClick() override;
  bool eventFilter(QObject* alvo, QEvent* e) override;

 private:
  void EditCodigoEstabEnter();
  void EditCodigoEstabExit();
  void EditTerminalVirtualEnter();
  void CBox_HabSubRedeExit();
  // The exclusive-channels warning box.
  void AvisoCanalExclusivo();
  // Sets the Tab chain in reading order (selector, switch, fields, box, buttons).
  void OrdenaTabulacao();
  // True when nothing is pending or the operator agrees to lose the pending changes (asked
  // as "Cancelar" asks); they are no longer pending then.
  bool DescartaAlteracoes();
  // Whether a click on the company/group switch may change the selection: not with a fixed
  // company, not when the operator keeps pending changes. When not, the switch is set back.
  bool TrocaSelecaoPermitida();
  void CBox_HabSubRedeMouseDown();
  void TabSheet1Resize();
  void CarregaDadosHash(const std::string& empresa);
  void GravaDadosHash(const std::string& empresa);
  void RemoveDadosHash(const std::string& empresa);
  void EstabValido();
  void Monta_Msg_Log(std::string_view operacao, const std::string& empresa);
  // The code field's text colour (0xBBGGRR as the screen's colours are written).
  void CorCodigo(unsigned cor);
  // Whether the field's text is letters and digits only (an invalid-code box otherwise).
  bool CampoValido(QLineEdit* campo, std::string_view texto_erro);
  // Deletes one company's establishment data.
  void ExcluiEmpresa(const std::string& empresa);
  // Shows the tool-tip of `w` after the delay, for the stated time.
  void MostraDica(QWidget* w);

  EmpresasEmCache empresas_;  // the companies ExistCodigoEstab checks

  QLineEdit* EditCodigoEstab = nullptr;
  QLineEdit* EditTerminalVirtual = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label3 = nullptr;
  QCheckBox* CBox_HabSubRede = nullptr;
  unsigned cor_codigo_ = 0x333333;
  bool aviso_canal_pendente_ = false;  // the warning waits for the click that left the box
};

// Tool-tip timing of the screen.
inline constexpr int kAtrasoDica = 500;
inline constexpr int kDuracaoDica = 5000;

}  // namespace ferlun
