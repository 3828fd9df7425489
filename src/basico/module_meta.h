// The description every Kovra module hands the framework at start: QX_BASICO_META.
#pragma once

// One record per module, filled by the module's entry point with constants of its build and
// the program's arguments. The bootstrap refuses a record of another size than this one.
struct QX_BASICO_META {
  const char* versao;        // dotted version, e.g. "8.0.0.1"; the first component is the major
  const char* descricao;     // human-readable module name
  const char* sabor;         // build flavour, e.g. "simulado"; "legado" changes the queue modes
  const char* hash;          // short source revision
  const char* data;          // build date "YYYYMMDD"
  const char* arquitetura;   // e.g. "x86-32"
  const char* sistema;       // operating system, e.g. "windows"
  const char* compilador;    // e.g. "msvc9"
  const char* empresa;       // company name
  const char* copyright;     // legal copyright
  const char* marca;         // legal trademark
  int tipo;                  // module kind: 1 for the hub
  int argc;                  // program argument count
  int numero;                // module number: 329 for the hub
  char** argv;               // program arguments
  int* trace_console;        // receives 1 when KOVTRACE is "ON", else 0 (may be null)
};
