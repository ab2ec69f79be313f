#!/usr/bin/env bash
# The Debian package as a bidder gets it: built from this checkout, installed
# with apt into a clean Debian 12 root made by mmdebstrap (Debian's archive
# alone), and run there as a new ordinary user with an empty home, in a mount
# and pid namespace of its own (bubblewrap), with /usr read-only, against an
# auction site and a voice server outside the root. Then a newer package over
# it keeps the settings and state, and purge leaves none of its files.
#
#   tests/package/package_test.sh [BUILD_DIR]   (default build/package)
#
# Needs root (mmdebstrap, the root's apt) and mount and pid namespaces; says
# so and exits 0 when it cannot run. Takes a few minutes.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$top/build/package}"
say() { printf 'package test: %s\n' "$*"; }
skip() { say "SKIPPED: $*"; exit 0; }
fail() { say "FAILED: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "needs root (mmdebstrap and apt in the clean root)"
for tool in mmdebstrap bwrap setpriv lintian Xvfb xdotool /usr/sbin/murmurd; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
unshare --mount --pid --fork true 2>/dev/null || skip "no mount and pid namespaces here"

work="$(mktemp -d /tmp/zelto-package-XXXXXX)"
chmod 0755 "$work"  # the root's user and murmurd's reach their files through it
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# --- the package ----------------------------------------------------------------
deb="$("$top/tools/package.sh" --no-deps --build "$build" 2>"$work/package.log" | tail -1)" ||
  { tail -20 "$work/package.log"; fail "tools/package.sh"; }
say "package $(basename "$deb"): $(du -k "$deb" | cut -f1) KiB, installed $(dpkg-deb -f "$deb" Installed-Size) KiB"
lintian --pedantic "$deb" > "$work/lintian.txt" 2>&1 || true
sed 's/^/lintian: /' "$work/lintian.txt" | grep -v "running with root privileges" || true
! grep -q '^E:' "$work/lintian.txt" || fail "lintian reports errors"

# --- a clean Debian 12 root, from the archive this machine's apt uses -------------
rootfs="$work/root"
sources=/etc/apt/sources.list
[ -f /etc/apt/sources.list.d/debian.sources ] && sources=/etc/apt/sources.list.d/debian.sources
aptopts=()
# A machine whose archive is a fixed snapshot tells apt not to judge its age; the root does too.
if apt-config dump | grep -q '^Acquire::Check-Valid-Until "false"'; then
  aptopts+=(--aptopt='Acquire::Check-Valid-Until "false"')
fi
start=$(date +%s)
mmdebstrap --quiet --variant=apt --mode=root "${aptopts[@]}" bookworm "$rootfs" - < "$sources" \
  > "$work/mmdebstrap.log" 2>&1 || { tail -20 "$work/mmdebstrap.log"; fail "mmdebstrap"; }
say "clean root made in $(( $(date +%s) - start )) s"
cp /etc/resolv.conf "$rootfs/etc/resolv.conf"
# No services start in the root.
printf '#!/bin/sh\nexit 101\n' > "$rootfs/usr/sbin/policy-rc.d"; chmod 0755 "$rootfs/usr/sbin/policy-rc.d"

as_root() {  # a command in the root, as its root, in namespaces of its own
  bwrap --bind "$rootfs" / --dev /dev --proc /proc --tmpfs /run --unshare-pid --unshare-ipc \
    --die-with-parent --cap-add ALL --setenv DEBIAN_FRONTEND noninteractive "$@"
}
install_deb() {  # install_deb FILE: apt installs the package file and what it needs
  cp "$1" "$rootfs/tmp/"
  as_root apt-get install -y -q --no-install-recommends "/tmp/$(basename "$1")" \
    > "$work/apt-install.log" 2>&1 || { tail -30 "$work/apt-install.log"; fail "apt-get install"; }
}
as_root apt-get update -q > "$work/apt-update.log" 2>&1 || fail "apt-get update in the root"
start=$(date +%s)
install_deb "$deb"
say "apt-get install in the clean root: $(( $(date +%s) - start )) s"

# --- a new ordinary user with an empty home -----------------------------------------
uid=4711
echo "bidder:x:$uid:$uid:Bidder:/home/bidder:/bin/sh" >> "$rootfs/etc/passwd"
echo "bidder:x:$uid:" >> "$rootfs/etc/group"
home="$rootfs/home/bidder"
install -d -m 0700 -o "$uid" -g "$uid" "$home"
as_user() {  # a command in the root as the user; /usr read-only, the host's X and loopback
  setpriv --reuid="$uid" --regid="$uid" --clear-groups \
    bwrap --bind "$rootfs" / --ro-bind "$rootfs/usr" /usr --dev /dev --proc /proc --ro-bind /sys /sys \
    --tmpfs /run \
    --bind /tmp/.X11-unix /tmp/.X11-unix --unshare-pid --unshare-ipc --die-with-parent \
    --clearenv --setenv HOME /home/bidder --setenv USER bidder --setenv LANG C.UTF-8 \
    --setenv PATH /usr/bin:/bin --setenv NO_AT_BRIDGE 1 "$@"
}
as_user zelto-listen --help > "$work/listen-help.txt" 2>&1 || fail "zelto-listen --help exits $?"
grep -q '^usage: zelto-listen' "$work/listen-help.txt" || fail "zelto-listen --help printed no usage"
say "zelto-listen --help exits 0"

# --- the auction site and its voice server, outside the root ------------------------
source "$top/tools/free-port.sh"
wait_for() {  # wait_for SECONDS COMMAND...: polls until the command succeeds or the time is up
  local deadline=$(( $(date +%s) + $1 )); shift
  until "$@"; do [ "$(date +%s)" -lt "$deadline" ] || return 1; sleep 0.2; done
}
protect="$build/root/usr/bin/zelto-protect"
"$protect" genkey --out "$work/key.pem" > "$work/key.ini"
pwd_field="$(printf '%s\n' voice-pw | "$protect" protect --key "$work/key.pem")"
admin_field="$(printf '%s\n' talk-pw | "$protect" protect --key "$work/key.pem")"
voice="$work/voice"; install -d -m 0777 "$voice"
voice_port="$(free_port 42000)"
cat > "$voice/murmur.ini" <<INI
database=$voice/murmur.sqlite
host=127.0.0.1
port=$voice_port
serverpassword=voice-pw
bonjour=false
autobanAttempts=0
INI
/usr/sbin/murmurd -ini "$voice/murmur.ini" -fg > "$voice/murmur.out" 2>&1 &
pids+=($!)
site_port="$(free_port 43000)"
cat > "$work/auction2.json" <<JSON
{"ip":"127.0.0.1","port":"$voice_port","type":"1","pwd":"$pwd_field","voiceadmin":"$admin_field","url":"http://127.0.0.1:$site_port/login.htm","appcount":"3","iplist":[{"ip":"127.0.0.1","port":"$voice_port","type":"1"}]}
JSON
python3 "$top/tools/demo/demo_site.py" --port "$site_port" --document "$work/auction2.json" \
  > "$work/site.log" 2>&1 &
pids+=($!)
wait_for 30 grep -q "Server listening on" "$voice/murmur.out" || fail "murmurd did not start"
wait_for 30 bash -c "exec 3<>/dev/tcp/127.0.0.1/$site_port" 2>/dev/null || fail "the site did not start"

# --- the client, under Xvfb, with the user's config.ini -------------------------------
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$work/display" > "$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 30 test -s "$work/display" || fail "Xvfb did not start"
display=":$(cat "$work/display")"
install -d -m 0700 -o "$uid" -g "$uid" "$home/.config" "$home/.config/zelto"
{ echo "[config]"; echo "ConfigURL=http://127.0.0.1:$site_port/auction2.json"; cat "$work/key.ini"; } \
  > "$home/.config/zelto/config.ini"
chown "$uid:$uid" "$home/.config/zelto/config.ini"; chmod 0600 "$home/.config/zelto/config.ini"

usr_manifest() { (cd "$rootfs/usr" && find . -printf '%p %y %s %m %T@ %l\n' | sort | sha256sum); }
before="$(usr_manifest)"
as_user --setenv DISPLAY "$display" --setenv ZELTO_VOICE_CAPTURE silence \
  --setenv ZELTO_VOICE_PLAYBACK null zelto -debug > "$work/client.out" 2>&1 &
client=$!; pids+=($client)
window_shown() { DISPLAY="$display" xdotool search --onlyvisible --name . >/dev/null 2>&1; }
wait_for 90 window_shown || { tail -20 "$work/client.out"; fail "the client showed no window"; }
say "the client shows its window"
wait_for 60 grep -q "Authenticated" "$voice/murmur.out" ||
  { tail -20 "$work/client.out"; fail "the client did not join the voice server"; }
say "the client joined the voice server"
logs=("$home"/.local/state/zelto/log/Log*.txt)
wait_for 30 test -s "${logs[0]}" || fail "no log under ~/.local/state/zelto/log/"
say "the client writes its log under ~/.local/state/zelto/log/"
kill "$client"; wait "$client" 2>/dev/null || true
[ "$(usr_manifest)" = "$before" ] || fail "something under /usr changed while the client ran"
say "nothing under /usr changed"

# --- a newer package over it keeps the settings and state ------------------------------
user_files() { (cd "$home" && find .config/zelto .local/state/zelto -type f -exec sha256sum {} + | sort); }
kept="$(user_files)"
echo "; the house's own line" >> "$rootfs/etc/zelto/config.ini"
house="$(sha256sum < "$rootfs/etc/zelto/config.ini")"
newer="$work/newer"
dpkg-deb -R "$deb" "$newer"
version="$(dpkg-deb -f "$deb" Version)"
sed -i "s/^Version: .*/Version: $version+1/" "$newer/DEBIAN/control"
dpkg-deb --root-owner-group -b "$newer" "$work/zelto_${version}+1.deb" > /dev/null
install_deb "$work/zelto_${version}+1.deb"
[ "$(as_root dpkg-query -W -f '${Version}' zelto)" = "$version+1" ] || fail "the newer package is not installed"
[ "$(user_files)" = "$kept" ] || fail "the upgrade changed the user's settings or state"
[ "$(sha256sum < "$rootfs/etc/zelto/config.ini")" = "$house" ] || fail "the upgrade changed /etc/zelto/config.ini"
say "the upgrade keeps the user's settings and state and the house-wide settings"

# --- purge leaves none of its files -------------------------------------------------------
as_root apt-get purge -y -q zelto > "$work/apt-purge.log" 2>&1 || fail "apt-get purge"
left=()
while read -r path; do
  [ -e "$rootfs/$path" ] || [ -L "$rootfs/$path" ] && left+=("$path")
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./||; s|/$||' |
         grep -vxE '|etc|usr|usr/bin|usr/lib|usr/share|usr/share/(applications|doc|icons|icons/hicolor|icons/hicolor/[0-9x]+|icons/hicolor/[0-9x]+/apps|man|man/man1|metainfo|lintian|lintian/overrides)')
[ ${#left[@]} -eq 0 ] || fail "purge left: ${left[*]}"
say "purge leaves none of its files"
say "passed"
