/*
 * Checks the theme with GoogleTest and Qt's test tools. The pure rules come first: a button's
 * colour from its help context and caption, accelerator marks, and title case. A fixture form
 * holding buttons, a group box, a label and a check box then has the theme applied, and the
 * results are read back through painter lookups and pixels of the grabbed form. Further cases
 * cover hover and disabled fills, tool-tips for cut captions, painters leaving with destroyed
 * controls, a painter that throws, the background image, and a screenshot for a person to look at.
 */
#include "ferlun/theme/tema_norvane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <QFont>
#include <QFontMetrics>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "ferlun/helpers/dialogo.h"

namespace ferlun {
namespace {

// Makes a `Widget` child of `pai` (which owns it) at `geometria`.
template <typename Widget, typename... Args>
Widget* Filho(QWidget& pai, QRect geometria, Args&&... args) {
  // Built in a unique_ptr and released only after setParent has handed ownership to `pai`.
  auto novo = std::make_unique<Widget>(std::forward<Args>(args)...);
  novo->setParent(&pai);
  novo->setGeometry(geometria);
  return novo.release();
}

// A negative `contexto` (the default) sets no help-context property, which the theme reads as 0.
QPushButton* Botao(QWidget& pai, QRect geometria, const char* legenda, int contexto = -1) {
  auto* b = Filho<QPushButton>(pai, geometria, QString::fromUtf8(legenda));
  if (contexto >= 0) b->setProperty(kPropriedadeContextoAjuda, contexto);
  return b;
}

TEST(CorBotaoTema, SecondaryButtonsAreFrameGreyAndTheOthersAccent) {
  struct Caso {
    int contexto;
    const char* legenda;
    QRgb cor;
  };
  // Case by case: help context 1 alone makes "Salvar" grey; "cancelar" stays accent because
  // letters are compared as written; a caption holding "Cancelamento" stays accent even when it
  // also holds "Cancela".
  const Caso casos[] = {
      {0, "&Cancelar", kCorMolduraCinza},
      {0, "Cancelamento", kCorDestaque},
      {0, "&Cancelamento", kCorDestaque},
      {0, "Salvar", kCorDestaque},
      {1, "Salvar", kCorMolduraCinza},
      {0, "Cance&lar", kCorMolduraCinza},  // read without its "&"
      {0, "cancelar", kCorDestaque},       // letters as written
      {0, "&Encerrar", kCorMolduraCinza},
      {0, "&Retornar", kCorMolduraCinza},
      {0, "Remover", kCorMolduraCinza},
      {0, "Cancela o Cancelamento", kCorDestaque},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(CorBotaoTema(c.contexto, QString::fromUtf8(c.legenda)).rgb(), QColor(c.cor).rgb())
        << c.legenda << " / " << c.contexto;
  }
  // A doubled "&&" reads as one "&", and the single one is dropped.
  EXPECT_EQ(LegendaSemAtalho("&Salvar && Sair"), QString("Salvar & Sair"));
  EXPECT_EQ(TTemaNorvaneLabelTitulo::TextoTitulo("CONFIGURAÇÃO DORN"),
            QString("Configuração dorn"));
}

// A small screen with the theme applied.
class TemaForm : public testing::Test {
 protected:
  void SetUp() override {
    form.resize(420, 190);
    form.setWindowTitle("Tema");
    cancelar = Botao(form, {10, 10, 90, 25}, "&Cancelar");
    cancelamento = Botao(form, {110, 10, 90, 25}, "Cancelamento");
    salvar = Botao(form, {210, 10, 90, 25}, "&Salvar");
    excluir = Botao(form, {310, 10, 90, 25}, "&Excluir", 2);
    caixa = Filho<QGroupBox>(form, {10, 50, 250, 80}, "Empresa");
    Filho<QRadioButton>(*caixa, {10, 20, 100, 20}, "Empresa");
    Filho<QRadioButton>(*caixa, {10, 45, 100, 20}, "Grupo");
    rotulo = Filho<QLabel>(form, {270, 55, 140, 20}, "Código do Estab.");
    check = Filho<QCheckBox>(form, {270, 80, 140, 20}, "Habilita Sub-Rede");
    // Applied last, once every child exists, so each of them is themed; the scripted dialog
    // service records in `mostrados` the boxes it would show.
    gerenciador = &AplicaTemaNorvane(form, &dialogos);
  }

  // The colour of the form's pixel at `ponto` of `controle`.
  QRgb Pixel(const QWidget& controle, QPoint ponto) {
    // Grabbing the form repaints it, so state changed before the call shows up; the mask drops
    // alpha so the pixel compares with the colour constants.
    return form.grab().toImage().pixel(controle.mapTo(&form, ponto)) & 0xFFFFFF;
  }

  // A null QColor when the control has no button painter, as for excluir.
  QColor CorPintada(const QWidget* botao) {
    auto* pintor = dynamic_cast<TTemaNorvaneBitBtn*>(gerenciador->PintorDe(botao));
    return pintor != nullptr ? pintor->Cor() : QColor();
  }

  ServicoDialogoRoteiro dialogos;
  QWidget form;
  QPushButton* cancelar = nullptr;
  QPushButton* cancelamento = nullptr;
  QPushButton* salvar = nullptr;
  QPushButton* excluir = nullptr;
  QGroupBox* caixa = nullptr;
  QLabel* rotulo = nullptr;
  QCheckBox* check = nullptr;
  TTemaNorvaneGerenciador* gerenciador = nullptr;
};

TEST_F(TemaForm, ButtonsArePaintedInTheirColourAndHelpContextTwoKeepsTheToolkitLook) {
  EXPECT_EQ(CorPintada(cancelar).rgb(), QColor(kCorMolduraCinza).rgb());
  EXPECT_EQ(CorPintada(cancelamento).rgb(), QColor(kCorDestaque).rgb());
  EXPECT_EQ(CorPintada(salvar).rgb(), QColor(kCorDestaque).rgb());
  // Help context 2 gets no painter and keeps the default cursor, while themed buttons get a
  // pointing hand and strong focus.
  EXPECT_FALSE(gerenciador->ControleJaCadastrado(excluir));
  EXPECT_EQ(salvar->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(salvar->focusPolicy(), Qt::StrongFocus);
  EXPECT_NE(excluir->cursor().shape(), Qt::PointingHandCursor);

  // The fill, sampled inside each button clear of its caption.
  const QPoint dentro(4, 12);
  // On these 90-wide buttons, x 4 lies inside fundo (x 1 to 88) and short of the centred caption,
  // so it reads the plain fill.
  EXPECT_EQ(Pixel(*cancelar, dentro), kCorMolduraCinza);
  EXPECT_EQ(Pixel(*cancelamento, dentro), kCorDestaque);
  EXPECT_EQ(Pixel(*salvar, dentro), kCorDestaque);
  const QRgb toolkit = Pixel(*excluir, dentro);
  EXPECT_NE(toolkit, kCorDestaque);
  EXPECT_NE(toolkit, kCorMolduraCinza);

  // A second pass paints nothing twice.
  const std::size_t pintores = gerenciador->Quantidade();
  // The second call returns the same manager and lists no control twice.
  EXPECT_EQ(&AplicaTemaNorvane(form, &dialogos), gerenciador);
  EXPECT_EQ(gerenciador->Quantidade(), pintores);
}

TEST_F(TemaForm, LabelsRadioAndCheckBoxesAreArialInTextGrey) {
  for (QWidget* w : {static_cast<QWidget*>(rotulo), static_cast<QWidget*>(check),
                     static_cast<QWidget*>(caixa->findChild<QRadioButton*>())}) {
    EXPECT_EQ(w->font().family(), QString("Arial")) << w->metaObject()->className();
    EXPECT_EQ(w->palette().color(QPalette::WindowText).rgb(), QColor(kCorTextoCinza).rgb());
  }
  EXPECT_EQ(form.palette().color(QPalette::Window), CorFace(form));
}

TEST_F(TemaForm, GroupBoxCaptionIsCentredOverItsFrame) {
  const QImage imagem = caixa->grab().toImage();
  auto* pintor = dynamic_cast<TTemaNorvaneGroupBox*>(gerenciador->PintorDe(caixa));
  ASSERT_NE(pintor, nullptr);
  const QRect legenda = pintor->RetanguloLegenda();
  // Integer halving on both sides leaves at most a pixel of difference.
  EXPECT_LE(std::abs(legenda.center().x() - caixa->width() / 2), 1);

  // The frame's top line runs 7 pixels down; above it only the caption's ink shows.
  const QRgb face = CorFace(*caixa).rgb() & 0xFFFFFF;
  EXPECT_EQ(imagem.pixel(2, 7) & 0xFFFFFF, kCorMolduraCinza);
  int esquerda = imagem.width();
  int direita = -1;
  // Rows 0 to 6 lie above the frame line, so anything there that is not face is caption ink; its
  // span's middle must sit within 3 pixels of the centre, looser than the rectangle check because
  // glyphs do not fill their box evenly.
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < imagem.width(); ++x) {
      if ((imagem.pixel(x, y) & 0xFFFFFF) == face) continue;
      esquerda = std::min(esquerda, x);
      direita = std::max(direita, x);
    }
  }
  ASSERT_GE(direita, esquerda) << "no caption drawn";
  EXPECT_LE(std::abs((esquerda + direita) / 2 - caixa->width() / 2), 3)
      << esquerda << ".." << direita;
}

TEST_F(TemaForm, CutCaptionBecomesTheToolTip) {
  // Known as soon as the painter is attached, before any paint.
  auto* confirmar = Botao(form, {10, 150, 40, 25}, "Confirmar &Alteração");
  AplicaTemaNorvane(form, &dialogos);
  EXPECT_EQ(confirmar->toolTip(), QString("Confirmar Alteração"));
  confirmar->resize(300, 25);
  confirmar->grab();
  EXPECT_TRUE(confirmar->toolTip().isEmpty());
  // Half the width the caption needs in the painter's font, whatever face stands in for Arial.
  const QString longo("Confirmar a alteração de todos os estabelecimentos");
  confirmar->setText(longo);
  // The caption box is 10 pixels narrower than the button, so at half the needed width the text
  // must be cut.
  confirmar->resize(QFontMetrics(QFont("Arial", 8, QFont::Bold)).horizontalAdvance(longo) / 2, 25);
  confirmar->grab();
  EXPECT_EQ(confirmar->toolTip(), longo);
}

TEST_F(TemaForm, HoveredAndDisabledButtonsKeepAFaceRing) {
  const QRgb face = CorFace(form).rgb() & 0xFFFFFF;
  // x 1 is fundo's outer pixel; x 3 lies inside both the hover fill and the disabled ring.
  const QPoint borda(1, 12);
  const QPoint dentro(3, 12);
  EXPECT_EQ(Pixel(*salvar, borda), kCorDestaque);
  QEvent entrada(QEvent::Enter);
  // Sent straight to the button, so the painter's filter sees it without a real pointer.
  QCoreApplication::sendEvent(salvar, &entrada);
  EXPECT_EQ(Pixel(*salvar, borda), face);
  EXPECT_EQ(Pixel(*salvar, dentro), kCorDestaque);
  QEvent saida(QEvent::Leave);
  QCoreApplication::sendEvent(salvar, &saida);
  EXPECT_EQ(Pixel(*salvar, borda), kCorDestaque);

  cancelar->setEnabled(false);
  EXPECT_EQ(Pixel(*cancelar, borda), kCorDesabilitado);
  EXPECT_EQ(Pixel(*cancelar, dentro), face);

  // A disabled button under the pointer keeps the disabled look: no accent invites a click.
  salvar->setEnabled(false);
  QEvent sobre_desabilitado(QEvent::Enter);
  QCoreApplication::sendEvent(salvar, &sobre_desabilitado);
  EXPECT_EQ(Pixel(*salvar, borda), kCorDesabilitado);
  EXPECT_EQ(Pixel(*salvar, dentro), face);
}

TEST_F(TemaForm, DestroyedControlLeavesTheManager) {
  const std::size_t antes = gerenciador->Quantidade();
  ASSERT_TRUE(gerenciador->ControleJaCadastrado(salvar));
  // Deleting emits destroyed, which removes the painter at once; the stale pointer below is only
  // compared, never dereferenced.
  delete salvar;
  EXPECT_EQ(gerenciador->Quantidade(), antes - 1);
  EXPECT_FALSE(gerenciador->ControleJaCadastrado(salvar));
  // The group box takes its radio buttons with it; the rest stay painted.
  delete caixa;
  // Only one more painter goes, so the radio buttons inside had none listed.
  EXPECT_EQ(gerenciador->Quantidade(), antes - 2);
  EXPECT_TRUE(gerenciador->ControleJaCadastrado(cancelar));
}

TEST_F(TemaForm, PanelAttachedByTheScreenIsFramedInFrameGreyOverFace) {
  auto* painel = Filho<QFrame>(form, {10, 140, 200, 40});
  painel->setFrameShape(QFrame::Panel);
  painel->setFrameShadow(QFrame::Raised);
  painel->setLineWidth(3);
  // The screen attaches the panel painter by hand after the theme pass.
  AplicaTemaNorvane(form, &dialogos);
  gerenciador->AddControle(std::make_unique<TTemaNorvanePanelBotoes>(*gerenciador, *painel));
  const QRgb face = CorFace(form).rgb() & 0xFFFFFF;
  EXPECT_EQ(Pixel(*painel, {0, 0}), kCorMolduraCinza);
  EXPECT_EQ(Pixel(*painel, {199, 39}), kCorMolduraCinza);
  EXPECT_EQ(Pixel(*painel, {2, 2}), face);  // the raised bevel gives way to the flat frame
}

// A painter that fails while painting.
class PintorFalho final : public TTemaNorvaneControl {
 public:
  using TTemaNorvaneControl::TTemaNorvaneControl;

 protected:
  bool Trata(QWidget&, QEvent& evento) override {
    if (evento.type() == QEvent::Paint) throw std::runtime_error("falha ao desenhar");
    return false;
  }
};

TEST_F(TemaForm, FailingPainterShowsAnErrorBoxAndTheControlPaintsItself) {
  gerenciador->RemoveControle(gerenciador->PintorDe(excluir));
  // This painter throws on Paint; eventFilter catches it, queues the error box and passes the
  // event on, so the button paints itself.
  gerenciador->AddControle(std::make_unique<PintorFalho>(*gerenciador, *excluir));
  excluir->grab();
  // The box opens from a zero-delay timer, so the check keeps running the event loop until it
  // appears, for up to 30 seconds.
  QTRY_COMPARE_WITH_TIMEOUT(dialogos.mostrados.size(), std::size_t{1}, 30000);
  EXPECT_EQ(dialogos.mostrados[0].texto, "falha ao desenhar");
  // The box's caption is the form's window title set in SetUp.
  EXPECT_EQ(dialogos.mostrados[0].titulo, "Tema");
  EXPECT_EQ(dialogos.mostrados[0].icone, IconeDialogo::kErro);
}

TEST(AplicaTemaNorvane, BackgroundImageLoadedWhenPresentAndIgnoredWhenMissing) {
  QTemporaryDir pasta;
  ASSERT_TRUE(pasta.isValid());
  const QString jpeg = pasta.filePath("fundo.jpg");
  // A flat-coloured 64 by 32 JPEG written to a temporary folder, paired below with a path that
  // does not exist.
  QImage origem(64, 32, QImage::Format_RGB32);
  origem.fill(QColor(10, 120, 200));
  ASSERT_TRUE(origem.save(jpeg, "JPG"));

  for (const QString& arquivo : {jpeg, pasta.filePath("nenhum.jpg")}) {
    QWidget form;
    auto* fundo = Filho<QLabel>(form, {0, 0, 200, 100});
    fundo->setObjectName("ImgFundo");
    AplicaTemaNorvane(form, nullptr, arquivo);
    const bool presente = arquivo == jpeg;
    // The label named "ImgFundo" gets the image only when the file reads; a missing file leaves
    // its pixmap null.
    EXPECT_EQ(fundo->pixmap().isNull(), !presente) << arquivo.toStdString();
    if (presente) {
      EXPECT_EQ(fundo->pixmap().size(), QSize(64, 32));
    }
  }
}

// Writes the themed screen to tema_norvane.png in the working folder, for a person to look at.
TEST_F(TemaForm, Screenshot) {
  // A disabled button, a cut caption, a button with a glyph, editors and a grid, all shown in one
  // picture.
  auto* desabilitado = Botao(form, {10, 150, 90, 25}, "Desabilitado");
  desabilitado->setEnabled(false);
  Botao(form, {110, 150, 60, 25}, "Confirmar Alteração");
  auto* icone = Botao(form, {180, 150, 100, 25}, "&Retornar");
  icone->setIcon(form.style()->standardIcon(QStyle::SP_ArrowBack));
  form.resize(420, 280);
  Filho<QLineEdit>(form, {10, 190, 120, 22}, "123456789012345");
  auto* combo = Filho<QComboBox>(form, {140, 190, 120, 22});
  combo->setEditable(true);
  combo->addItem("00000001");
  auto* grade = Filho<QTableWidget>(form, {10, 220, 400, 50}, 1, 3);
  grade->setItem(0, 0, std::make_unique<QTableWidgetItem>("229").release());  // the grid owns it
  // Applied again so the controls added in this test are themed too.
  AplicaTemaNorvane(form, &dialogos);
  EXPECT_TRUE(form.grab().save("tema_norvane.png"));
}

}  // namespace
}  // namespace ferlun
