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

// Called by the host after loading and before unloading the package. Return 0.
FERLUN_EXPORT int32_t CarregaPacote(void);
FERLUN_EXPORT int32_t DescarregaPacote(void);

typedef int32_t (*FERLUN_LE_MENSAGENS)(char* texto, uint32_t tamanho, int32_t numero);
typedef int32_t (*FERLUN_CARREGA_MSG)(void);
typedef int32_t (*FERLUN_CARREGA_PACOTE)(void);
typedef int32_t (*FERLUN_DESCARREGA_PACOTE)(void);

#ifdef __cplusplus
}
#endif
