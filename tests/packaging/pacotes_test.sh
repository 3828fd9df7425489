#!/bin/sh
# The Debian packages of a build folder: builds them with cpack into a temporary folder, checks
# their control data and contents, runs lintian on each (errors fail, warnings are printed) and
# systemd-analyze verify on the unit, then extracts them and runs the extracted programs end to
# end: kovctl lays out a root, kovsim and kovmirvak start on it and one transaction of a terminal
# is approved.
#   usage: pacotes_test.sh <build folder>
# Exit 0: passed; 1: failed; 77: skipped (no packaging rules in the folder, or a tool missing).
set -eu

build=$(cd "$1" && pwd)
if [ ! -f "$build/CPackConfig.cmake" ]; then
  echo "SKIP: $build has no packaging rules (sanitizer or fuzzing build); packages are built" \
       "from a plain build"
  exit 77
fi
for tool in cpack dpkg-deb dpkg-shlibdeps lintian systemd-analyze; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (./kovra setup installs it)"
    exit 77
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kovra-pacotes.XXXXXX")
sim=0 hub=0
cleanup() {
  for pid in $hub $sim; do
    if [ "$pid" -gt 0 ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; fi
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Waits up to 60 s for the command that follows to succeed; 1 when it never did or child $1
# ended meanwhile.
wait_for() {
  pid=$1
  shift
  n=0
  while [ "$n" -lt 600 ]; do
    if "$@" >/dev/null 2>&1; then return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
    n=$((n + 1))
  done
  return 1
}

# --- Building -------------------------------------------------------------------------------
if ! cpack --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log" >&2
  fail "cpack could not build the packages"
fi
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
release=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_RELEASE "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$version" ] && [ -n "$release" ] || fail "no version in $build/CPackConfig.cmake"
version="$version-$release"

deb_of() {
  set -- "$tmp"/out/"$1"_*.deb
  [ $# -eq 1 ] && [ -f "$1" ] || fail "not exactly one package file: $*"
  echo "$1"
}

# --- Control data: name, version and the dependencies found in the linked libraries ---------
# package | a dependency the control file must name (a package name, or a whole relation)
while read -r pkg dep; do
  deb=$(deb_of "$pkg")
  [ "$(dpkg-deb -f "$deb" Package)" = "$pkg" ] || fail "$deb: wrong Package"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: Version is not $version"
  depends=$(dpkg-deb -f "$deb" Depends)
  case "$dep" in
    *"("*) ;;
    *) dep="$dep[^,]*" ;;  # a package whose name starts so, any version
  esac
  printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//' | grep -q "^$dep" ||
    fail "$pkg: Depends lacks $dep: $depends"
done <<EOF
kovra-mirvak libc6
kovra-mirvak adduser
kovra-mirvak procps
kovra-mirvak init-system-helpers
kovra-mirvak libstdc++6
kovra-mirvak libmbedcrypto
kovra-mirvak libsqlite3-0
kovra-mirvak libssl3
kovra-cfkovra libc6
kovra-cfkovra libqt6widgets6
kovra-cfkovra libqt6core6
kovra-cfkovra kovra-mirvak (= $version)
kovra-tools libc6
kovra-tools kovra-mirvak (= $version)
EOF
for pkg in kovra-mirvak kovra-cfkovra kovra-tools; do
  dpkg-deb --info "$(deb_of "$pkg")"
done

# --- Contents: every path of the layout, with its mode --------------------------------------
# package | mode | path
while read -r pkg mode path; do
  line=$(dpkg-deb --contents "$(deb_of "$pkg")" | awk -v p="$path" '$6 == p')
  [ -n "$line" ] || fail "$pkg lacks $path"
  [ "${line%% *}" = "$mode" ] || fail "$pkg: $path is ${line%% *}, not $mode"
done <<'EOF'
kovra-mirvak -rwxr-xr-x ./usr/sbin/kovmirvak
kovra-mirvak -rwxr-xr-x ./usr/bin/kovctl
kovra-mirvak -rw-r--r-- ./usr/lib/kovra/aplic.win/libsqlite3.so
kovra-mirvak -rw-r--r-- ./usr/lib/kovra/aplic.win/libnvpidyn.so
kovra-mirvak -rwxr-xr-x ./usr/lib/kovra/aplic.win/nvpiaux
kovra-mirvak -rw-r--r-- ./usr/lib/kovra/pacote-links.sh
kovra-mirvak -rw-r--r-- ./lib/systemd/system/kovmirvak.service
kovra-mirvak -rw-r--r-- ./usr/lib/sysctl.d/60-kovra-mirvak.conf
kovra-mirvak -rw-r--r-- ./usr/share/doc/kovra-mirvak/copyright
kovra-mirvak -rw-r--r-- ./usr/share/doc/kovra-mirvak/changelog.Debian.gz
kovra-mirvak -rw-r--r-- ./usr/share/doc/kovra-mirvak/packaging.md
kovra-mirvak -rw-r--r-- ./usr/share/doc/kovra-mirvak/operations.md
kovra-cfkovra -rw-r--r-- ./usr/lib/kovra/aplic.win/libferlun.so
kovra-cfkovra -rw-r--r-- ./usr/lib/kovra/aplic.win/libbiblconf.so
kovra-cfkovra -rw-r--r-- ./usr/lib/kovra/aplic.win/libComunicCnfv2.so
kovra-cfkovra -rwxr-xr-x ./usr/lib/kovra/bin/cfkovra
kovra-cfkovra -rwxr-xr-x ./usr/bin/cfkovra
kovra-cfkovra -rw-r--r-- ./usr/share/doc/kovra-cfkovra/copyright
kovra-cfkovra -rw-r--r-- ./usr/share/doc/kovra-cfkovra/changelog.Debian.gz
kovra-tools -rwxr-xr-x ./usr/bin/kovsim
kovra-tools -rwxr-xr-x ./usr/bin/kovpdv
kovra-tools -rw-r--r-- ./usr/share/doc/kovra-tools/copyright
kovra-tools -rw-r--r-- ./usr/share/doc/kovra-tools/changelog.Debian.gz
EOF
# Every document an installed document names (docs/<name>.md) is installed beside it.
docs=$(dpkg-deb --contents "$(deb_of kovra-mirvak)" | awk '{print $6}' |
  sed -n 's|^\./usr/share/doc/kovra-mirvak/\([^/]*\.md\)$|\1|p')
dpkg-deb -x "$(deb_of kovra-mirvak)" "$tmp/docs"
for doc in $docs; do
  for named in $(grep -o 'docs/[a-z-]*\.md' "$tmp/docs/usr/share/doc/kovra-mirvak/$doc" | sort -u); do
    [ -f "$tmp/docs/usr/share/doc/kovra-mirvak/${named#docs/}" ] ||
      fail "installed $doc names $named, which is not installed"
  done
done
# The maintainer scripts travel in the control part.
for pair in kovra-mirvak:postinst kovra-mirvak:prerm kovra-mirvak:postrm \
            kovra-cfkovra:postinst kovra-cfkovra:postrm; do
  dpkg-deb --info "$(deb_of "${pair%%:*}")" "${pair#*:}" >/dev/null ||
    fail "${pair%%:*} lacks its ${pair#*:} script"
done

# --- lintian: errors fail, warnings are shown ------------------------------------------------
for pkg in kovra-mirvak kovra-cfkovra kovra-tools; do
  echo "lintian $pkg:"
  lintian --fail-on error "$(deb_of "$pkg")" || fail "lintian found errors in $pkg"
done

# --- The extracted packages --------------------------------------------------------------------
x="$tmp/x"
for pkg in kovra-mirvak kovra-cfkovra kovra-tools; do
  dpkg-deb -x "$(deb_of "$pkg")" "$x"
done

# The unit, as systemd reads it on this system with the packages installed: the extracted tree
# plus this system's units (the targets the unit is ordered after). Any remark fails, since
# verify lets a directive it cannot parse pass with a warning.
v="$tmp/verify"
mkdir -p "$v/lib/systemd/system"
cp -a "$x/." "$v/"
for units in /lib/systemd/system /usr/lib/systemd/system; do
  [ -d "$units" ] && cp -an "$units/." "$v/lib/systemd/system/"
done
if ! systemd-analyze verify --root="$v" /lib/systemd/system/kovmirvak.service \
     >"$tmp/verify.out" 2>&1 || [ -s "$tmp/verify.out" ]; then
  cat "$tmp/verify.out" >&2
  fail "systemd-analyze verify rejects the unit"
fi

# The wrapper runs the host from the installed path on the installed root unless told.
grep -qx 'exec /usr/lib/kovra/bin/cfkovra "$@"' "$x/usr/bin/cfkovra" ||
  fail "the cfkovra wrapper does not run /usr/lib/kovra/bin/cfkovra"

# End to end from the extracted programs, in a queue namespace of this run only.
root="$tmp/root"
export KOVRA_DIR="$root" KOVRA_MAILSLOT_NS="kovra-pacotes-$$"
unset NOTIFY_SOCKET KOVTRACE || true
# The packages' own configure scripts, unprivileged against the temporary root: the extracted
# kovctl lays it out (instalacao criar) and the shipped libraries are linked into aplic.win.
for pkg in kovra-mirvak kovra-cfkovra; do
  dpkg-deb -e "$(deb_of "$pkg")" "$tmp/control-$pkg"
  KOVRA_PKG_TESTE=1 KOVRA_PKG_ROOT="$root" KOVRA_PKG_PREFIX="$x" \
    sh "$tmp/control-$pkg/postinst" configure >"$tmp/postinst.out" 2>&1 || {
    cat "$tmp/postinst.out" >&2
    fail "$pkg: postinst configure failed"
  }
done
for made in config/kovracfg.ini config/conflog.ini config/queue.key log audit; do
  [ -e "$root/$made" ] || fail "postinst did not lay out $root/$made"
done
for lib in "$x"/usr/lib/kovra/aplic.win/*; do
  [ "$(readlink "$root/aplic.win/${lib##*/}")" = "$lib" ] ||
    fail "$root/aplic.win/${lib##*/} is not a link to $lib"
done
"$x/usr/bin/kovctl" company create "$root/config" LOJA0001 --slot 5=000000012345678 >/dev/null

"$x/usr/bin/kovsim" "$root" 329 "" "$root/kovsim" >"$tmp/kovsim.out" 2>&1 &
sim=$!
wait_for "$sim" grep -q reading "$tmp/kovsim.out" || {
  cat "$tmp/kovsim.out" >&2
  fail "kovsim did not start"
}
(cd "$root" && exec "$x/usr/sbin/kovmirvak") >"$tmp/kovmirvak.out" 2>&1 &
hub=$!
# One terminal, one approved transaction (opened, approved, confirmed); kovpdv waits for the
# hub's queue and each answer up to its time limit.
if ! "$x/usr/bin/kovpdv" load --root "$root" --company LOJA0001 --terminals 1 --transactions 1 \
     --mix approve=1,deny=0,reverse=0,undo=0 --timeout 60 >"$tmp/kovpdv.out" 2>&1 ||
   ! grep -q 'approved=1 ' "$tmp/kovpdv.out"; then
  cat "$tmp/kovpdv.out" "$tmp/kovmirvak.out" >&2
  fail "the transaction was not approved"
fi
cat "$tmp/kovpdv.out"
kill -TERM "$hub"
rc=0
wait "$hub" || rc=$?
hub=0
[ "$rc" -eq 0 ] || { cat "$tmp/kovmirvak.out" >&2; fail "the hub ended with status $rc"; }
grep -q 'Parada concluida' "$tmp/kovmirvak.out" || {
  cat "$tmp/kovmirvak.out" >&2
  fail "the hub did not stop in order"
}
kill -TERM "$sim"
wait "$sim" || true
sim=0
echo "PASS: packages $version built, inspected and run"
