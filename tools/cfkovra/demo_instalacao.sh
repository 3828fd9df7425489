#!/usr/bin/env bash
# Makes a demo installation root for cfkovra and prints its path on the last line of output.
#
#   demo_instalacao.sh <build dir> <folder>
#
# <folder> becomes the root (created when missing; it must be empty or missing): a
# multi-company config/kovracfg.ini, three companies (LOJA0001, LOJA0002, LOJA0003) made with
# `kovctl company create`, config/prods/prods.db from `kovctl prods` holding group GRP001 of
# the first two companies with groups enabled for network 229, and in aplic.win the package
# libferlun.so, the keyed SQLite library as libsqlite3.so and the stand-ins of the platform's
# libraries. The build dir must hold the targets kovctl, ferlun, kovsqlite3, biblconf and
# ComunicCnfv2. Exit status 0 when the root is ready, 1 on any failure (the reason on stderr),
# 2 on a wrong command line.
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "uso: $0 <pasta do build> <pasta da instalação>" >&2
  exit 2
fi
build=$(cd "$1" && pwd) || { echo "demo: pasta do build $1 inexistente" >&2; exit 1; }
raiz=$2

falha() {
  echo "demo: $*" >&2
  exit 1
}

# The build's files this script needs, each found by its name under the build dir.
acha() {
  local achado
  achado=$(find "$build" -name "$1" -type f -not -path '*/CMakeFiles/*' -print -quit)
  [[ -n $achado ]] || falha "$1 não está em $build (construa o alvo $2)"
  printf '%s\n' "$achado"
}
kovctl=$(acha kovctl kovctl)
ferlun_so=$(acha libferlun.so ferlun)
sqlite_so=$(acha libkovsqlite3.so kovsqlite3)
biblconf_so=$(acha libbiblconf.so biblconf)
comunic_so=$(acha libComunicCnfv2.so ComunicCnfv2)

mkdir -p "$raiz" || falha "não foi possível criar $raiz"
raiz=$(cd "$raiz" && pwd)
[[ -z $(ls -A "$raiz") ]] || falha "$raiz não está vazia"
mkdir -p "$raiz/config/empresas" "$raiz/aplic.win" "$raiz/tmp"

printf '[config]\r\nTipoConfKovra=MULTIEMPRESA\r\n' > "$raiz/config/kovracfg.ini"

for empresa in LOJA0001 LOJA0002 LOJA0003; do
  "$kovctl" company create "$raiz/config" "$empresa" >/dev/null ||
    falha "kovctl company create $empresa falhou"
  mkdir -p "$raiz/config/empresas/$empresa"
done

"$kovctl" prods criar "$raiz" >/dev/null || falha "kovctl prods criar falhou"
"$kovctl" prods grupo "$raiz" GRP001 LOJA0001 LOJA0002 >/dev/null ||
  falha "kovctl prods grupo falhou"
"$kovctl" prods habilita "$raiz" 229 1 >/dev/null || falha "kovctl prods habilita falhou"

cp "$ferlun_so" "$raiz/aplic.win/libferlun.so"
cp "$sqlite_so" "$raiz/aplic.win/libsqlite3.so"
cp "$biblconf_so" "$raiz/aplic.win/libbiblconf.so"
cp "$comunic_so" "$raiz/aplic.win/libComunicCnfv2.so"

# Every library the package needs must resolve from where it now lies.
faltam=$(ldd "$raiz/aplic.win/libferlun.so" | grep 'not found' || true)
[[ -z $faltam ]] || falha "libferlun.so não encontra: $faltam"

echo "$raiz"
