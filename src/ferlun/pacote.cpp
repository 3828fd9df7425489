// The C entry points of libferlun.so.
//
// Loading the package (CarregaPacote) runs the units' initialization in this order, and
// unloading (DescarregaPacote) their finalization in reverse:
//   Msgclient, Iniseg, Lib, Msgmodulos, Mksqlite3api, Mksqlite3, Apibanco, Libgrupo, Kovra_ini,
//   Eventlog, Apikovrabase, Info, Configcomponentes, Temanorvane, Uformpadraocfgestab,
//   Uformestabelecimento_220229.
// Most have nothing to do: Msgclient, Iniseg (its engine is linked in, so there is no
// temporary copy to delete on unload), Lib, Mksqlite3, Libgrupo, Kovra_ini, Eventlog (each log
// entry opens and closes its own connection), Configcomponentes (a translator is made per
// screen), Temanorvane and Uformpadraocfgestab. The others:
//   Msgmodulos            the message catalogue (LeMensagens serves it before any load; the
//                         unload puts the original texts back), the dialog service and the
//                         backup flag;
//   Mksqlite3api          the binding of the keyed SQLite library of the host's root;
//   Apibanco              the product database object (closed);
//   Apikovrabase          the configuration database object (closed);
//   Info                  callbacks disabled, the service record zeroed;
//   Uformestabelecimento_220229   the screen class registered by name.
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include "ferlun/database/apibanco.h"
#include "ferlun/database/apikovrabase.h"
#include "ferlun/database/mksqlite3api.h"
#include "ferlun/ferlun.h"
#include "ferlun/helpers/caminho.h"
#include "ferlun/helpers/dialogo.h"
#include "ferlun/helpers/lib_backup.h"
#include "ferlun/helpers/raiz_kovra.h"
#include "ferlun/helpers/texto_utf8.h"
#include "ferlun/forms/contexto_tela.h"
#include "ferlun/forms/form_estabelecimento_220229.h"
#include "ferlun/host/dados_empresa.h"
#include "ferlun/host/fabrica_telas.h"
#include "ferlun/host/info.h"
#include "ferlun/host/registros_host.h"
#include "ferlun/messages/catalogo_msg.h"
#include "ferlun/theme/tema_norvane.h"
#include "qxpr/inifile_cache.h"

namespace {

using ferlun::ServicoDialogo;

// Name of the function a test program may define (exported from its executable) to answer the
// package's boxes: it returns a ServicoDialogo that outlives the loaded package. Hosts never
// define it; the package then shows real boxes (or answers them from the file named by
// KOVRA_RESPOSTAS in an unattended run).
constexpr char kGanchoDialogoTeste[] = "FerlunTesteServicoDialogo";
using GanchoDialogoTeste = ServicoDialogo* (*)();

// The loaded package's objects, made by CarregaPacote and released by DescarregaPacote.
struct ObjetosPacote {
  std::string raiz;  // the host's installation root
  std::unique_ptr<ServicoDialogo> dialogo_proprio;
  ServicoDialogo* dialogo = nullptr;  // dialogo_proprio or the test's
  ferlun::BackupComunic backup;
  std::shared_ptr<ferlun::TMksqlite3Api> api;
  std::unique_ptr<ferlun::Apibanco> banco;
  std::unique_ptr<ferlun::Apikovrabase> kovrabase;
  ferlun::InfoHost info;
  ferlun::FabricaTelas fabrica;
  // The screens made by CriaTela that still exist: they use the objects above and the
  // package's code, so unloading destroys them first.
  std::vector<QPointer<QWidget>> telas;
};

// The state of the package in this process. Entry points may be called from any thread of the
// host (and a host callback may call an entry point again), so every use holds the lock.
struct EstadoPacote {
  // The runtime linked into the package frees its INI cache when the host unloads the
  // package; kept, it would be lost memory after each unload.
  EstadoPacote() { QX_InifileCacheFreeOnUnload(); }

  std::recursive_mutex mu;
  ferlun::CatalogoMsg catalogo;
  std::unique_ptr<ObjetosPacote> objetos;  // null while not loaded
};

EstadoPacote& Estado() {
  static EstadoPacote estado;
  return estado;
}

// The current text of message `numero`, read under the package's lock: the screen's thread
// and the host's other threads reach the catalogue through this function, while CarregaMsg
// may be replacing its texts.
std::string TextoMensagem(int numero) {
  EstadoPacote& e = Estado();
  std::lock_guard lock(e.mu);
  return std::string(e.catalogo.Texto(numero));
}

// The path of the host's executable; "" when it cannot be read.
std::string ExecutavelHost() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

// Creates the establishment screen for the loaded package `o`: the screen reaches the host and
// the package's objects through its context, and is themed once, as it is created. Returns the
// screen, owned by `pai` (or by the caller when `pai` is null).
QWidget* CriaTelaEstabelecimento(ObjetosPacote& o, QWidget* pai) {
  const ferlun::InfoHost& info = o.info;
  ferlun::ContextoTela ctx;
  ctx.raiz = o.raiz;
  ctx.titulo_aplicacao = QCoreApplication::applicationName().toStdString();
  ctx.executavel = ExecutavelHost();
  ctx.kovrabase = o.kovrabase.get();
  ctx.banco = o.banco.get();
  ctx.dialogo = o.dialogo;
  ctx.texto_mensagem = TextoMensagem;
  ctx.callback = [&info](int codigo, std::string_view texto) {
    return info.CallBack(0, codigo, texto);
  };
  ctx.nivel_usuario = [&info] { return static_cast<int>(info.NivelUsuario()); };
  ctx.carrega_msg = [raiz = o.raiz] {
    EstadoPacote& e = Estado();
    std::lock_guard lock(e.mu);
    e.catalogo.CarregaMsg(raiz);
  };
  auto tela = std::make_unique<ferlun::TFormEstabelecimento_220229>(ctx, pai);
  ferlun::AplicaTemaNorvane(*tela, o.dialogo);
  std::erase_if(o.telas, [](const QPointer<QWidget>& t) { return t.isNull(); });
  o.telas.emplace_back(tela.get());
  return tela.release();
}

// Registers the screen class; an already registered name shows "ERRO E4" instead.
void RegistraTela(ObjetosPacote& o) {
  auto criador = [&o](QWidget* pai) { return CriaTelaEstabelecimento(o, pai); };
  if (o.fabrica.Registra(std::string(ferlun::kClasseTela), criador)) return;
  ferlun::PedidoDialogo pedido;
  pedido.titulo = std::string(ferlun::kNomeRede);
  pedido.texto = "ERRO E4";
  pedido.icone = ferlun::IconeDialogo::kErro;
  o.dialogo->Mostra(pedido);
}

// Makes the package's objects in the units' order (see the top of this file).
std::unique_ptr<ObjetosPacote> CriaObjetos() {
  auto o = std::make_unique<ObjetosPacote>();
  o->raiz = ferlun::LerRaizPathKovra(ExecutavelHost());
  // Msgmodulos: the dialog service (the test program's when it offers one).
  void* gancho = dlsym(RTLD_DEFAULT, kGanchoDialogoTeste);
  ServicoDialogo* teste = nullptr;
  if (gancho != nullptr) {
    GanchoDialogoTeste f = nullptr;
    static_assert(sizeof(f) == sizeof(gancho));
    std::memcpy(&f, &gancho, sizeof(f));
    teste = f();
  }
  if (teste != nullptr) {
    o->dialogo = teste;
  } else {
    o->dialogo_proprio = ferlun::ServicoDialogoDoAmbiente();
    o->dialogo = o->dialogo_proprio.get();
  }
  // Mksqlite3api, Apibanco, Apikovrabase, Info.
  o->api = std::make_shared<ferlun::TMksqlite3Api>(o->raiz, TextoMensagem);
  o->banco = std::make_unique<ferlun::Apibanco>(o->api);
  o->kovrabase = std::make_unique<ferlun::Apikovrabase>(o->api, TextoMensagem);
  o->kovrabase->SetPathRaiz(o->raiz);
  return o;
}

// Finalization in reverse order; nothing is left open.
void LiberaObjetos(std::unique_ptr<ObjetosPacote>& o) {
  if (!o) return;
  for (QPointer<QWidget>& tela : o->telas) {
    std::unique_ptr<QWidget> destruida(tela.data());  // taken from its parent, if any
  }
  o->telas.clear();
  o->fabrica.Remove(ferlun::kClasseTela);
  o->info.Desliga();
  o->kovrabase->CloseDatabase();
  o->kovrabase.reset();
  o->banco->FinalizaBanco();
  o->banco.reset();
  o->api.reset();
  o.reset();
}

// The objects, made on first use by an entry point the host calls before loading.
ObjetosPacote& Objetos(EstadoPacote& e) {
  if (!e.objetos) e.objetos = CriaObjetos();
  return *e.objetos;
}

}  // namespace

extern "C" int32_t LeMensagens(char* texto, uint32_t tamanho, int32_t numero) {
  if (texto == nullptr || tamanho == 0) return 0;
  try {
    EstadoPacote& e = Estado();
    std::lock_guard lock(e.mu);
    return static_cast<int32_t>(ferlun::CopiaTextoC(e.catalogo.Texto(numero), texto, tamanho));
  } catch (...) {
    texto[0] = '\0';
    return FERLUN_ERRO;
  }
}

extern "C" int32_t CarregaMsg(void) {
  try {
    EstadoPacote& e = Estado();
    std::lock_guard lock(e.mu);
    // The root of the host's program (cfkovra.ini beside it), as the screen's reload uses.
    return e.catalogo.CarregaMsg(ferlun::LerRaizPathKovra(ExecutavelHost()));
  } catch (...) {
    return FERLUN_ERRO;
  }
}

extern "C" int32_t CarregaPacote(void) {
  try {
    EstadoPacote& e = Estado();
    std::lock_guard lock(e.mu);
    RegistraTela(Objetos(e));
    return 0;
  } catch (...) {
    return FERLUN_ERRO;
  }
}

extern "C" int32_t DescarregaPacote(void) {
  try {
    EstadoPacote& e = Estado();
    std::lock_guard lock(e.mu);
    LiberaObjetos(e.objetos);
    // Every text the host translated goes: the package is back as it was loaded.
    e.catalogo.Restaura();
    return 0;
  } catch (...) {
    return FERLUN_ERRO;
  }
}

extern "C" void ObtemInformacoes(uint8_t* registro) {
  if (registro == nullptr) return;
  try {
    ferlun::PreencheInfoModulo(std::span<uint8_t>(registro, ferlun::info_modulo::kTamanho));
    EstadoPacote& e = Estado();
    std::lock_guard lock(e.mu);
    ObjetosPacote& o = Objetos(e);
    o.raiz = ferlun::LerRaizPathKovra(ExecutavelHost());
    o.kovrabase->SetPathRaiz(o.raiz);
    if (o.kovrabase->InitDatabase()) {
      o.kovrabase->SetRede(ferlun::kCodigoRede, ferlun::kNomeRede);
      o.kovrabase->CloseDatabase();
    }
  } catch (...) {
    // The database is never left open.
    try {
      EstadoPacote& e = Estado();
      std::lock_guard lock(e.mu);
      if (e.objetos) e.objetos->kovrabase->CloseDatabase();
    } catch (...) {
    }
  }
}

extern "C" const uint8_t* CallBackInformacoes(const uint8_t* registro) {
  if (registro == nullptr) return nullptr;
  try {
    EstadoPacote& e = Estado();
    std::lock_guard lock(e.mu);
    Objetos(e).info.CallBackInformacoes(
        std::span<const uint8_t>(registro, ferlun::tab_callback::kTamanho));
  } catch (...) {
  }
  return registro;
}

extern "C" int32_t DadosEmpresa(uint8_t* dados) {
  if (dados == nullptr) return FERLUN_ERRO;
  try {
    EstadoPacote& e = Estado();
    std::lock_guard lock(e.mu);
    ObjetosPacote& o = Objetos(e);
    ferlun::ContextoDadosEmpresa ctx{
        o.raiz, *o.kovrabase, *o.banco, *o.dialogo, TextoMensagem};
    const std::span<uint8_t> registro(dados, ferlun::dados_cfg::kTamanho);
    ferlun::DadosEmpresa(registro, ctx);
    return ferlun::LeI16(registro, ferlun::dados_cfg::kResultado);
  } catch (...) {
    return FERLUN_ERRO;
  }
}

extern "C" void* CriaTela(const char* classe, void* pai) {
  if (classe == nullptr) return nullptr;
  try {
    EstadoPacote& e = Estado();
    std::lock_guard lock(e.mu);
    if (!e.objetos) return nullptr;
    return e.objetos->fabrica.Cria(classe, static_cast<QWidget*>(pai));
  } catch (...) {
    return nullptr;
  }
}
