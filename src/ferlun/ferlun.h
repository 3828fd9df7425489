// The C entry points of the configuration package libferlun.so, as a host looks them up.
// Every entry point catches everything: no exception ever leaves the package.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FERLUN_EXPORT __attribute__((visibility("default")))

// Result of an entry point that failed inside the package.
#define FERLUN_ERRO (-1)

// Size of a text buffer that holds every message whole (4095 bytes and the NUL).
#define FERLUN_TAM_TEXTO_MSG 4096u

// Writes the current text of message `numero` (1..754, UTF-8) into `texto`, a buffer of
// `tamanho` bytes owned by the caller, NUL-terminated and cut on a character boundary when it
// does not fit. Other numbers give "". Returns the bytes written without the NUL; FERLUN_ERRO
// (with "" written when `tamanho` > 0) on an internal failure; 0 and nothing written for a null
// `texto` or a `tamanho` of 0.
FERLUN_EXPORT int32_t LeMensagens(char* texto, uint32_t tamanho, int32_t numero);

// Applies the installation's translation file over the current texts. Returns the number of
// messages whose translated text was taken (0 when no translation is configured), FERLUN_ERRO
// on an internal failure.
FERLUN_EXPORT int32_t CarregaMsg(void);

// Sizes of the records exchanged with the host (layouts in src/ferlun/host/registros_host.h).
#define FERLUN_TAM_INFO_MODULO 10463u
#define FERLUN_TAM_TAB_CALLBACK 111u
#define FERLUN_TAM_DADOS_CFG 25u

// Capacity of the text buffer the package passes with a callback the host may write into.
#define FERLUN_TAM_BUFFER_CALLBACK 256u

// The host's callback, held at offset 67 of the service record: called as (0, code, text);
// `texto` is a zero-terminated string the host may overwrite in place (within
// FERLUN_TAM_BUFFER_CALLBACK bytes for the codes that hand over a writable buffer).
typedef void (*FERLUN_FUNCAO_CALLBACK)(int32_t indice, int32_t codigo, char* texto);

// Called by the host after loading and before unloading the package: load creates the
// package's objects and registers its screen class (a class of that name already registered
// shows the box "ERRO E4" instead); unload unregisters it and releases everything. Return 0,
// FERLUN_ERRO on an internal failure.
FERLUN_EXPORT int32_t CarregaPacote(void);
FERLUN_EXPORT int32_t DescarregaPacote(void);

// Fills the module description `registro` (FERLUN_TAM_INFO_MODULO bytes, owned by the host):
// zeroed, then every field; then records the network in the installation's configuration
// database. Nothing is done for a null `registro`.
FERLUN_EXPORT void ObtemInformacoes(uint8_t* registro);

// Copies the host's service record (FERLUN_TAM_TAB_CALLBACK bytes, kept by the host) and
// enables callbacks. Returns `registro`; null for a null `registro` (nothing copied).
FERLUN_EXPORT const uint8_t* CallBackInformacoes(const uint8_t* registro);

// Runs the bulk establishment operation of `dados` (FERLUN_TAM_DADOS_CFG bytes and the text
// buffer it points to, both owned by the host). Returns the result also written at offset 2
// (a count, or -1); -1 and nothing touched for a null `dados`.
FERLUN_EXPORT int32_t DadosEmpresa(uint8_t* dados);

// Creates the screen registered as `classe` with parent `pai` (a QWidget*, may be null).
// Returns the new QWidget* (owned by `pai` when given, else by the caller), null for an
// unknown class, a null `classe`, before CarregaPacote or on an internal failure.
FERLUN_EXPORT void* CriaTela(const char* classe, void* pai);

typedef int32_t (*FERLUN_LE_MENSAGENS)(char* texto, uint32_t tamanho, int32_t numero);
typedef int32_t (*FERLUN_CARREGA_MSG)(void);
typedef int32_t (*FERLUN_CARREGA_PACOTE)(void);
typedef int32_t (*FERLUN_DESCARREGA_PACOTE)(void);
typedef void (*FERLUN_OBTEM_INFORMACOES)(uint8_t* registro);
typedef const uint8_t* (*FERLUN_CALLBACK_INFORMACOES)(const uint8_t* registro);
typedef int32_t (*FERLUN_DADOS_EMPRESA)(uint8_t* dados);
typedef void* (*FERLUN_CRIA_TELA)(const char* classe, void* pai);

#ifdef __cplusplus
}
#endif
