#!/bin/sh
# The packages' maintainer scripts, run from the source tree against a temporary root and a
# temporary package tree: first configure, upgrade, remove, purge, and a root that cannot be
# made.
#
# usage: maintainer_scripts_test.sh <source dir> <kovctl> <kovmirvak>
set -u

SRC=$1
KOVCTL_BUILT=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
HUB_BUILT=$3
MIRVAK=$SRC/packaging/kovra-mirvak
CFKOVRA=$SRC/packaging/kovra-cfkovra

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kovra-pkg.XXXXXX") || exit 1
trap 'chmod -R u+w "$WORK" 2>/dev/null; rm -rf "$WORK"' EXIT
ROOT=$WORK/var/lib/kovra
PREFIX=$WORK/pacote
LIBS=$PREFIX/usr/lib/kovra/aplic.win
OUT=$WORK/out
ERR=$WORK/err

MIRVAK_FILES="libsqlite3.so libnvpidyn.so nvpiaux"
CFKOVRA_FILES="libferlun.so libbiblconf.so libComunicCnfv2.so"

FAILURES=0
fail() {
    echo "FAIL: $*"
    FAILURES=$((FAILURES + 1))
}

# run COMMAND...: runs a maintainer script (through COMMAND) in test mode against $ROOT and
# $PREFIX; its output is in $OUT and $ERR.
run() {
    KOVRA_PKG_TESTE=1 KOVRA_PKG_ROOT=$ROOT KOVRA_PKG_PREFIX=$PREFIX "$@" >"$OUT" 2>"$ERR"
    status=$?
    sed 's/^/    | /' "$OUT" "$ERR"
    return $status
}

expect_ok() {  # SCRIPT ARG: runs it as dpkg would and expects it to succeed
    run /bin/sh "$@" || fail "$* exited non-zero"
}

said() {
    grep -qF -- "$1" "$OUT" "$ERR" || fail "no line saying '$1'"
}

# Everything under the root but our symlinks: type, mode and content of each path.
snapshot() {
    (cd "$ROOT" && find . ! -type l -print | LC_ALL=C sort | while IFS= read -r p; do
        if [ -f "$p" ]; then
            echo "$p $(stat -c '%F %a' "$p") $(cksum <"$p")"
        else
            echo "$p $(stat -c '%F %a' "$p")"
        fi
    done)
}

expect_link() {  # name: <root>/aplic.win/name is our symlink to the shipped file
    if [ ! -L "$ROOT/aplic.win/$1" ] || [ "$(readlink "$ROOT/aplic.win/$1")" != "$LIBS/$1" ]; then
        fail "aplic.win/$1 is not a link to $LIBS/$1"
    fi
}

expect_no_link() {
    [ ! -L "$ROOT/aplic.win/$1" ] || fail "aplic.win/$1 is still a link"
}

mkdir -p "$LIBS" "$PREFIX/usr/bin" "$PREFIX/usr/lib/sysctl.d" "$(dirname "$ROOT")"
ln -s "$KOVCTL_BUILT" "$PREFIX/usr/bin/kovctl"
ln -s "$MIRVAK/pacote-links.sh" "$PREFIX/usr/lib/kovra/pacote-links.sh"
for f in $MIRVAK_FILES $CFKOVRA_FILES; do echo "shipped $f" >"$LIBS/$f"; done

echo "== first configure: the root is laid out and the libraries linked"
expect_ok "$MIRVAK/postinst" configure
cp "$OUT" "$WORK/first"
for skipped in "skipped creating the system user" "skipped sysctl" \
    "skipped deb-systemd-helper enable kovmirvak.service (first installation only)" \
    "skipped deb-systemd-invoke start kovmirvak.service"; do
    said "$skipped"
done
expect_ok "$CFKOVRA/postinst" configure
for path in config config/empresas config/prods log audit aplic.win keystore; do
    [ -d "$ROOT/$path" ] || fail "folder $path missing"
done
for path in config/kovracfg.ini config/conflog.ini config/queue.key; do
    [ -s "$ROOT/$path" ] || fail "file $path missing"
done
[ "$(stat -c %a "$ROOT/config/queue.key")" = 600 ] || fail "queue key not mode 0600"
[ -n "$(find "$ROOT/keystore" -type f -size +0)" ] || fail "no key store key"
for f in $MIRVAK_FILES $CFKOVRA_FILES; do expect_link "$f"; done
# Only the paths just made are handed to the service user: the root and everything in it.
for made in "$ROOT" "$ROOT/config" "$ROOT/log" "$ROOT/config/queue.key" "$ROOT/keystore" \
    "$(find "$ROOT/keystore" -type f)"; do
    grep -qxF "kovra-mirvak: test mode: skipped chown kovra:kovra $made" "$WORK/first" ||
        fail "$made was not handed to kovra:kovra"
done
! grep -qF "skipped chown kovra:kovra $ROOT/aplic.win" "$WORK/first" ||
    fail "the libraries' folder was handed to the service user"

echo "== upgrade: every file kept byte for byte, the libraries linked again"
printf '[Config]\nTipoConfKovra=multiempresa\n' >"$ROOT/config/kovracfg.ini"
echo "a day of transactions" >"$ROOT/log/20261212.log"
rm "$ROOT/aplic.win/libferlun.so"
echo "the installer's own build" >"$ROOT/aplic.win/libferlun.so"
rm "$ROOT/aplic.win/libsqlite3.so"
ln -sfn "$LIBS/old-name.so" "$ROOT/aplic.win/libnvpidyn.so"
ln -sfn /opt/elsewhere/libbiblconf.so "$ROOT/aplic.win/libbiblconf.so"
rm -r "$ROOT/keystore"
before=$(snapshot)
expect_ok "$MIRVAK/prerm" upgrade
expect_ok "$MIRVAK/postinst" configure 8.0.0-1  # dpkg names the version configured before
cp "$OUT" "$WORK/upgrade"
# Only a hub that runs is restarted: an administrator's stop is kept.
grep -qF "skipped chown root:kovra $ROOT/aplic.win; chmod go-w $ROOT/aplic.win" "$WORK/upgrade" ||
    fail "the libraries' folder is not handed to root"
grep -qF "skipped deb-systemd-invoke try-restart kovmirvak.service" "$WORK/upgrade" ||
    fail "an upgrade does not restart the hub through try-restart"
expect_ok "$CFKOVRA/postinst" configure
said "kept $ROOT/aplic.win/libferlun.so (a regular file)"
said "kept $ROOT/aplic.win/libbiblconf.so (a symlink to /opt/elsewhere/libbiblconf.so"
[ "$(snapshot)" = "$before" ] || {
    fail "the root changed on upgrade"
    echo "$before" >"$WORK/before"
    snapshot | diff "$WORK/before" - | sed 's/^/    /'
}
[ ! -e "$ROOT/keystore" ] || fail "an upgrade made a key store"
! grep -q "chown kovra:kovra" "$WORK/upgrade" || fail "an upgrade handed existing paths to kovra:kovra"
for f in libsqlite3.so libnvpidyn.so nvpiaux libComunicCnfv2.so; do expect_link "$f"; done
[ "$(readlink "$ROOT/aplic.win/libbiblconf.so")" = /opt/elsewhere/libbiblconf.so ] ||
    fail "a symlink of the installer's was replaced"

echo "== a configure with nothing to change says what changed only"
expect_ok "$MIRVAK/postinst" configure 8.0.0-1
! grep -q "^kept:\|: linked " "$OUT" || fail "a configure listed what it kept or linked again"
said "kept $ROOT/aplic.win/libbiblconf.so (a symlink to /opt/elsewhere/libbiblconf.so"

echo "== a hub running without systemd: remove stops it"
# A hub started by hand from the package's program, with no systemd: remove stops it (it would
# go on running a deleted program, and the service user could not be removed).
mkdir -p "$PREFIX/usr/sbin"
cp "$HUB_BUILT" "$PREFIX/usr/sbin/kovmirvak"
KOVRA_DIR=$ROOT KOVRA_MAILSLOT_NS=kovra-pkg-$$ "$PREFIX/usr/sbin/kovmirvak" >"$WORK/hub.out" 2>&1 &
hub=$!
# The hub takes SIGTERM for an orderly stop once its main has blocked it (the watcher thread
# waits for it then); before that, slow under a sanitizer, SIGTERM would end it at once.
sigterm_blocked() {
    local mask
    mask=$(awk '/^SigBlk:/ { print $2 }' "/proc/$hub/status" 2>/dev/null)
    [ -n "$mask" ] && [ $(( (0x$mask >> 14) & 1 )) = 1 ]
}
n=0
until sigterm_blocked || [ $n -ge 3000 ]; do
    sleep 0.01
    n=$((n + 1))
done
expect_ok "$MIRVAK/prerm" remove
said "skipped deb-systemd-invoke stop kovmirvak.service"
said "stopped the hub running without its service"
grep -qF "stopped the hub" "$OUT" || kill -KILL "$hub" 2>/dev/null  # never wait for ever
wait "$hub"
hub_status=$?
[ "$hub_status" = 0 ] || fail "the hub ended with status $hub_status, not by its orderly stop"
rm "$PREFIX/usr/sbin/kovmirvak"

echo "== a root whose paths belong to another user: configure says which and how to mend them"
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
    chown nobody "$ROOT/config/kovracfg.ini"
    KOVRA_PKG_USUARIO=$(id -un) expect_ok "$MIRVAK/postinst" configure 8.0.0-1
    said "$ROOT/config/kovracfg.ini (nobody)"
    said "mend them with: chown -R $(id -un):$(id -un) $ROOT"
    chown "$(id -u)" "$ROOT/config/kovracfg.ini"
    KOVRA_PKG_USUARIO=$(id -un) expect_ok "$MIRVAK/postinst" configure 8.0.0-1
    ! grep -q "do not belong" "$OUT" "$ERR" || fail "a root of the service user was said to be foreign"
else
    echo "    skipped: handing a file to another user needs root"
fi

echo "== remove: only our links go, the other package's links stay while it is installed"
before=$(snapshot)
for f in $CFKOVRA_FILES; do rm "$LIBS/$f"; done  # dpkg removes the files before postrm
expect_ok "$CFKOVRA/postrm" remove
expect_no_link libComunicCnfv2.so
for f in $MIRVAK_FILES; do expect_link "$f"; done
expect_ok "$MIRVAK/prerm" remove
for f in $MIRVAK_FILES; do rm "$LIBS/$f"; done
rm "$PREFIX/usr/lib/kovra/pacote-links.sh"
expect_ok "$MIRVAK/postrm" remove
for f in $MIRVAK_FILES; do expect_no_link "$f"; done
[ "$(readlink "$ROOT/aplic.win/libbiblconf.so")" = /opt/elsewhere/libbiblconf.so ] ||
    fail "remove deleted a symlink of the installer's"
[ "$(snapshot)" = "$before" ] || fail "remove changed a file under the root"

echo "== purge: the root and its log stay, and the script says so"
expect_ok "$MIRVAK/postrm" purge
said "skipped deb-systemd-helper purge kovmirvak.service"
said "$ROOT was left in place"
said "transaction log in $ROOT/log"
said "rm -rf $ROOT"
[ "$(snapshot)" = "$before" ] || fail "purge changed a file under the root"
[ -f "$ROOT/log/20261212.log" ] || fail "purge deleted the log"

echo "== cfkovra without a root: nothing linked, and it says who lays the root out"
ln -s "$MIRVAK/pacote-links.sh" "$PREFIX/usr/lib/kovra/pacote-links.sh"
ROOT=$WORK/nowhere/kovra
expect_ok "$CFKOVRA/postinst" configure
said "kovra-mirvak lays it out"
[ ! -e "$ROOT" ] || fail "kovra-cfkovra made a root"

echo "== a root on a read-only folder: configure fails with kovctl's message"
RO=$WORK/ro
mkdir "$RO"
ROOT=$RO/kovra
# A read-only file system where a private mount namespace is allowed, else a folder without
# write permission (which binds only an unprivileged user).
if unshare -rm true 2>/dev/null; then
    # shellcheck disable=SC2016 # expanded by the inner shell
    run unshare -rm /bin/sh -c 'mount -t tmpfs -o ro none "$0" && exec /bin/sh "$@"' \
        "$RO" "$MIRVAK/postinst" configure
    status=$?
elif [ "$(id -u)" != 0 ]; then
    chmod 0555 "$RO"
    run /bin/sh "$MIRVAK/postinst" configure
    status=$?
else
    # root without a mount namespace: the script runs as nobody, from copies nobody can read.
    mkdir "$WORK/scripts"
    cp "$MIRVAK/postinst" "$WORK/scripts/postinst"
    cp --remove-destination "$KOVCTL_BUILT" "$PREFIX/usr/bin/kovctl"
    chmod -R a+rX "$WORK"
    chmod 0555 "$RO"
    run setpriv --reuid=nobody --regid=nogroup --clear-groups \
        /bin/sh "$WORK/scripts/postinst" configure
    status=$?
fi
[ "$status" != 0 ] || fail "configure succeeded on a read-only folder"
said "kovctl instalacao: cannot create the folder '$ROOT'"
said "the installation root $ROOT could not be laid out"
[ ! -e "$ROOT" ] || fail "a root was made on a read-only folder"

if [ "$FAILURES" != 0 ]; then
    echo "$FAILURES check(s) failed"
    exit 1
fi
echo "all checks passed"
