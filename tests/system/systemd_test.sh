#!/bin/bash
# The packages under a real systemd: a minimal Debian 12 root booted with systemd-nspawn, the
# packages installed there as an administrator installs them, and the hub run as its unit runs
# it. Each step says how long it took.
#
# usage: systemd_test.sh <folder of the .deb files> <cache folder>
#
# The root is made once with debootstrap from the mirror the machine's apt sources name and kept
# as a tarball in the cache folder; each run unpacks a fresh copy. Exit 77 (skipped, with the
# reason) where the machine cannot: not root, no debootstrap, systemd-nspawn or nsenter, no
# packages, or a container that cannot boot.
set -u

DEBS=$1
CACHE=$2
SKIP=77
START=$(date +%s)
FAILURES=0

say() { printf 'system: %s\n' "$*"; }
skip() {
    say "SKIPPED: $*"
    exit "$SKIP"
}
fail() {
    say "FAIL: $*"
    FAILURES=$((FAILURES + 1))
}
elapsed() { echo "$(($(date +%s) - $1)) s"; }

[ "$(id -u)" = 0 ] || skip "needs root (debootstrap and systemd-nspawn)"
for tool in debootstrap systemd-nspawn nsenter; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
MIRVAK_DEB=$(ls "$DEBS"/kovra-mirvak_*.deb 2>/dev/null | head -n 1)
TOOLS_DEB=$(ls "$DEBS"/kovra-tools_*.deb 2>/dev/null | head -n 1)
[ -n "$MIRVAK_DEB" ] && [ -n "$TOOLS_DEB" ] || skip "no kovra-mirvak and kovra-tools packages in $DEBS"

# The first Debian mirror the apt sources name (deb822 or one-line format).
mirror() {
    local m
    m=$(sed -n 's/^URIs: *\([^ ]*debian\/*\)$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
    [ -n "$m" ] || m=$(sed -n 's/^deb \(\[[^]]*\] \)\?\([^ ]*\) bookworm .*/\2/p' \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | head -n 1)
    echo "${m:-http://deb.debian.org/debian}"
}

# The root's tarball, made when missing.
TARBALL=$CACHE/debian12-systemd.tar
if [ ! -f "$TARBALL" ]; then
    t=$(date +%s)
    mkdir -p "$CACHE"
    rm -rf "$CACHE/root.tmp"
    say "making the Debian 12 root from $(mirror) (once; kept in $TARBALL)"
    if ! debootstrap --variant=minbase \
        --include=systemd,systemd-sysv,dbus,libpam-systemd,adduser,procps,libmbedcrypto7,libsqlite3-0,libssl3 \
        bookworm "$CACHE/root.tmp" "$(mirror)" >"$CACHE/debootstrap.log" 2>&1; then
        tail -n 5 "$CACHE/debootstrap.log"
        skip "debootstrap failed (no mirror reachable?): $CACHE/debootstrap.log"
    fi
    tar -C "$CACHE/root.tmp" -cf "$TARBALL.tmp" . && mv "$TARBALL.tmp" "$TARBALL"
    rm -rf "$CACHE/root.tmp"
    say "root made in $(elapsed "$t"), $(du -h "$TARBALL" | cut -f1)"
fi

WORK=$(mktemp -d /var/tmp/kovra-system.XXXXXX) || exit 1
ROOT=$WORK/root
NAME=kovra-system-$$
NSPAWN=
PID1=
cleanup() {
    if [ -n "$PID1" ] && kill -0 "$PID1" 2>/dev/null; then
        nsenter -t "$PID1" -a systemctl poweroff >/dev/null 2>&1
        for _ in $(seq 1 300); do kill -0 "$NSPAWN" 2>/dev/null || break; sleep 0.1; done
    fi
    [ -n "$NSPAWN" ] && kill -0 "$NSPAWN" 2>/dev/null && kill -KILL "$NSPAWN"
    [ -n "$NSPAWN" ] && wait "$NSPAWN" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

t=$(date +%s)
mkdir "$ROOT" && tar -C "$ROOT" -xf "$TARBALL" || skip "cannot unpack $TARBALL"
# Not in /tmp: systemd-nspawn mounts a fresh tmpfs there.
cp "$MIRVAK_DEB" "$ROOT/root/kovra-mirvak.deb"
cp "$TOOLS_DEB" "$ROOT/root/kovra-tools.deb"
systemd-nspawn -D "$ROOT" -b -M "$NAME" --register=no --keep-unit --console=pipe \
    >"$WORK/console.log" 2>&1 </dev/null &
NSPAWN=$!

# The container's PID 1: the process named systemd among systemd-nspawn's descendants.
descendants() {
    local p
    for p in $(pgrep -P "$1"); do
        echo "$p"
        descendants "$p"
    done
}
for _ in $(seq 1 300); do
    for p in $(descendants "$NSPAWN"); do
        [ "$(cat "/proc/$p/comm" 2>/dev/null)" = systemd ] && PID1=$p && break 2
    done
    kill -0 "$NSPAWN" 2>/dev/null || break
    sleep 0.1
done
[ -n "$PID1" ] || {
    tail -n 20 "$WORK/console.log"
    skip "the container did not boot here (systemd-nspawn needs namespaces and cgroups)"
}
dentro() { nsenter -t "$PID1" -a "$@"; }
# Up once its manager answers and has finished starting (its socket comes a moment after it).
state=
for _ in $(seq 1 600); do
    state=$(dentro timeout 120 systemctl is-system-running --wait 2>/dev/null)
    [ -n "$state" ] && break
    sleep 0.1
done
[ -n "$state" ] || skip "systemd in the container never answered"
say "booted in $(elapsed "$t") ($state)"

# The unit's state: `show` property value.
prop() { dentro systemctl show -p "$1" --value kovmirvak.service; }
# Waits up to $2 seconds until the property $1 ... matches the pattern $3 (a shell pattern).
wait_prop() {
    local v
    for _ in $(seq 1 $(($2 * 10))); do
        v=$(prop "$1")
        # shellcheck disable=SC2254
        case $v in $3) return 0 ;; esac
        sleep 0.1
    done
    fail "$1 is '$v', waited for '$3'"
    return 1
}
errors() { dentro journalctl -q -u kovmirvak.service -p err --no-pager; }

say "== install: the hub starts without any switch or terminal"
t=$(date +%s)
dentro env DEBIAN_FRONTEND=noninteractive dpkg -i /root/kovra-mirvak.deb /root/kovra-tools.deb \
    >"$WORK/install.log" 2>&1 || { cat "$WORK/install.log"; fail "dpkg -i failed"; }
say "dpkg -i took $(elapsed "$t")"
[ "$(($(date +%s) - t))" -lt 60 ] || fail "the installation waited for the service"
wait_prop ActiveState 30 active
wait_prop StatusText 10 "Aguardando a central*"
[ "$(dentro systemctl is-enabled kovmirvak.service)" = enabled ] || fail "not enabled on install"
dentro systemctl status --no-pager kovmirvak.service | sed -n '1,5p' | sed 's/^/    /'

say "== the switch comes: the hub is active, and serves a terminal"
t=$(date +%s)
# The switch holds CardQX's start of a 1.00 transaction for ever: it stays in flight.
printf '[valor 1.00 271 inicio]\nacao = ignora\n' >"$ROOT/var/lib/kovra/kovsim.ini"
dentro systemd-run -q --unit kovsim -p User=kovra -E KOVRA_DIR=/var/lib/kovra \
    /usr/bin/kovsim /var/lib/kovra 329 /var/lib/kovra/kovsim.ini "" || fail "kovsim did not start"
wait_prop StatusText 20 "Ativo: *" && say "active $(elapsed "$t") after the switch came"
kovra() { dentro runuser -u kovra -- env KOVRA_DIR=/var/lib/kovra "$@"; }
kovra kovctl company create /var/lib/kovra/config LOJA0001 --slot 5=000000012345678 >/dev/null ||
    fail "kovctl company create failed"
answer=$(kovra kovpdv open --company LOJA0001 --terminal PDV00001 --timeout 20 2>&1)
printf '%s\n' "$answer" | sed -n '1,3p' | sed 's/^/    /'
printf '%s\n' "$answer" | grep -q "^answer: " || fail "no answer to a terminal's open"
out=$(errors)
[ -z "$out" ] || fail "errors in the journal of a good start: $out"

say "== kill -9 with a transaction in flight: restarted, the hub recovers it without a terminal"
kovra kovpdv transact --company LOJA0001 --terminal PDV00002 --type 2 --amount 1.00 \
    --product 60140046 --timeout 1 >/dev/null 2>&1
wait_prop StatusText 20 "*, 1 em voo,*"
t=$(date +%s)
restarts=$(prop NRestarts)
dentro systemctl kill -s KILL kovmirvak.service
wait_prop NRestarts 30 "$((restarts + 1))"
wait_prop StatusText 30 "Ativo: *" && say "back and active in $(elapsed "$t")"
dentro journalctl -q -u kovmirvak.service --no-pager |
    grep -q "Recuperacao na partida: 1 transacao(oes) em voo desfeita(s)" ||
    fail "the restarted hub did not undo the transaction left in flight"

say "== stop within the unit's time"
t=$(date +%s)
dentro systemctl stop kovmirvak.service
took=$(($(date +%s) - t))
say "stopped in $took s"
[ "$took" -lt 30 ] || fail "the stop took $took s"
[ "$(prop Result)" = success ] || fail "the stop ended with '$(prop Result)'"

say "== an administrator's disable and stop survive a reinstall"
dentro systemctl disable -q kovmirvak.service
t=$(date +%s)
dentro env DEBIAN_FRONTEND=noninteractive dpkg -i /root/kovra-mirvak.deb >"$WORK/reinstall.log" 2>&1 ||
    fail "the reinstall failed"
say "reinstall took $(elapsed "$t")"
[ "$(dentro systemctl is-enabled kovmirvak.service)" = disabled ] || fail "the reinstall enabled the unit"
[ "$(prop ActiveState)" = inactive ] || fail "the reinstall started a stopped hub"

say "== purge: nothing left running, the service user can go"
dentro systemctl start kovmirvak.service
wait_prop ActiveState 30 active
t=$(date +%s)
dentro env DEBIAN_FRONTEND=noninteractive dpkg --purge kovra-tools kovra-mirvak \
    >"$WORK/purge.log" 2>&1 || { cat "$WORK/purge.log"; fail "the purge failed"; }
say "purge took $(elapsed "$t")"
dentro systemctl stop kovsim.service 2>/dev/null
! dentro pgrep -x kovmirvak >/dev/null || fail "a hub still runs after the purge"
dentro deluser --quiet kovra >/dev/null 2>&1 || fail "deluser kovra failed after the purge"

say "all steps took $(elapsed "$START")"
if [ "$FAILURES" != 0 ]; then
    say "$FAILURES check(s) failed"
    exit 1
fi
say "all checks passed"
