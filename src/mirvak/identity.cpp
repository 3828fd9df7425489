/*
 * Fills the hub's identity record from fixed build constants, the module number, and the caller's
 * arguments and trace-switch pointer.
 */
#include "mirvak/identity.h"

namespace mirvak {

// The record is returned by value, but it keeps argv and trace_console as the caller's own
// pointers, so they must stay valid while the record is used.
QX_BASICO_META Identity(int argc, char** argv, int* trace_console) {
  QX_BASICO_META meta{};
  meta.versao = "8.0.0.1";
  meta.descricao = "Módulo Kovra - Mirvak";
  meta.sabor = "simulado";
  meta.hash = "f9d00498e4d4";
  meta.data = "20240606";
  meta.arquitetura = "x86-32";
  meta.sistema = "windows";
  meta.compilador = "msvc9";
  meta.empresa = "Kovra Sistemas de Pagamento Ltda.";
  meta.copyright = "Copyright (C) 2024 Kovra Sistemas de Pagamento Ltda.";
  meta.marca = "Kovra(R) Mirvak";
  meta.tipo = 1;
  meta.argc = argc;
  meta.numero = kModuleNumber;
  meta.argv = argv;
  meta.trace_console = trace_console;
  return meta;
}

}  // namespace mirvak
