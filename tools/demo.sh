#!/usr/bin/env bash
# A complete local auction in one command: installs what is missing, builds,
# lays out the program folder, makes a demo key and a server document with
# protected fields, starts the demo auction site and three voice servers locked
# to the auctioneer's speaker token, a few command-line bidders and a stranger
# who talks on the first server, and starts the client pointed at them.
#
#   tools/demo.sh                 on your desktop (or under Xvfb when there is no display)
#   tools/demo.sh --headless      always under Xvfb; prints the status bar, saves a screenshot
#   tools/demo.sh --headless --talk --seconds 60
#                                 also presses the talk button, types the talk password and
#                                 sends a test signal as the auctioneer's microphone; stops by itself
#   --no-build                    use the existing build (no package install, no build)
#   --build DIR                   the build folder (default build/)
#   --work DIR                    where the run's files go (default <build>/demo)
#
# Ctrl+C stops everything the demo started.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
headless=0; talk=0; seconds=0; build_it=1; build="$top/build"; work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --headless) headless=1 ;;
    --talk) talk=1 ;;
    --seconds) seconds="$2"; shift ;;
    --no-build) build_it=0 ;;
    --work) work="$2"; shift ;;
    --build) build="$2"; shift ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

[ -n "$work" ] || work="$build/demo"
say() { printf '\033[1mdemo:\033[0m %s\n' "$*"; }

if [ "$build_it" = 1 ]; then
  "$top/tools/install-deps.sh"
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$(nproc)"
fi

rm -rf "$work"; mkdir -p "$work"
cmake --install "$build" --prefix "$work/install" >/dev/null
program="$work/install/lib/zelto"
protect="$work/install/bin/zelto-protect"
listen="$work/install/bin/zelto-listen"
voice_admin="$work/install/bin/zelto-voice-admin"
client="$program/zelto"

pids=()
cleanup() {
  trap - INT TERM EXIT
  say "stopping everything the demo started"
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # Relays are copies of the client started by it; they live in the program folder.
  pkill -f "^$program/" 2>/dev/null || true
  sleep 1
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  pkill -9 -f "^$program/" 2>/dev/null || true
  wait 2>/dev/null || true
  if [ "${voice_root:-$work}" != "$work" ]; then rm -rf "$voice_root"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

source "$top/tools/free-port.sh"

# --- key and protected fields ---------------------------------------------
voice_password="bidders-$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')"
talk_password="$(printf '%04d' $(( $(od -An -N2 -tu2 /dev/urandom) % 10000 )))"
"$protect" genkey --out "$work/demo-key.pem" > "$work/key.ini"
pwd_field="$(printf '%s\n' "$voice_password" | "$protect" protect --key "$work/demo-key.pem")"
admin_field="$(printf '%s\n' "$talk_password" | "$protect" protect --key "$work/demo-key.pem")"

# --- the voice servers' lock: murmur's SuperUser password and the speaker token
superuser_password="superuser-$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
speaker_token="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
( umask 077; printf '%s\n' "$speaker_token" > "$work/speaker-token" )

# --- three voice servers ----------------------------------------------------
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=demo voice server" \
  -keyout "$work/voice-key.pem" -out "$work/voice-cert.pem" 2>/dev/null
# Started by root, murmurd runs as its own user, which must reach its folder:
# then the folders live under /tmp rather than below a private home.
voice_root="$work"
if [ "$(id -u)" -eq 0 ]; then
  voice_root="$(mktemp -d /tmp/zelto-demo-voice-XXXXXX)"; chmod 0755 "$voice_root"
fi
ports=(); next=64738
for name in A B C; do
  port="$(free_port "$next")"; next=$((port + 1)); ports+=("$port")
  dir="$voice_root/voice-$name"; mkdir -p "$dir"; chmod 0777 "$dir"
  cp "$work/voice-key.pem" "$work/voice-cert.pem" "$dir/"; chmod 0644 "$dir"/*.pem
  cat > "$dir/murmur.ini" <<INI
database=$dir/murmur.sqlite
logfile=$dir/murmur.log
host=127.0.0.1
port=$port
serverpassword=$voice_password
users=100
sslCert=$dir/voice-cert.pem
sslKey=$dir/voice-key.pem
registerName=Demo auction voice $name
welcometext=Demo auction house, voice server $name
bonjour=false
autobanAttempts=0
INI
  # -supw writes the SuperUser password into the new database and ends.
  /usr/sbin/murmurd -ini "$dir/murmur.ini" -supw "$superuser_password" > "$dir/supw.out" 2>&1
  /usr/sbin/murmurd -ini "$dir/murmur.ini" -fg > "$dir/murmur.out" 2>&1 &
  pids+=($!)
done

# --- the server document and the auction site -------------------------------
site_port="$(free_port 8960)"
entries=""; separator=""
for port in "${ports[@]}"; do
  entries+="$separator{\"ip\":\"127.0.0.1\",\"port\":\"$port\",\"type\":\"1\"}"; separator=","
done
cat > "$work/auction2.json" <<JSON
{"ip":"127.0.0.1","port":"${ports[0]}","type":"0","pwd":"$pwd_field","url":"http://127.0.0.1:$site_port/login.htm","voiceadmin":"$admin_field","appcount":"3","iplist":[$entries]}
JSON
python3 "$top/tools/demo/demo_site.py" --port "$site_port" --document "$work/auction2.json" \
  > "$work/site.log" 2>&1 &
pids+=($!)

for _ in $(seq 100); do  # every server and the site accept connections
  ok=1
  for p in "${ports[@]}" "$site_port"; do (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null || ok=0; done
  [ $ok = 1 ] && break; sleep 0.1
done

# --- the voice servers' certificates, as the house writes them down -----------
# The admin tool keeps the servers it has met in the demo's folder, not in
# the user's own list.
known_servers="$work/config"
fingerprints=(); certificates=""; separator=""
for port in "${ports[@]}"; do
  if ! fingerprint="$("$voice_admin" fingerprint "127.0.0.1:$port" 2>> "$work/voice-lock.log")"
  then
    say "could not read the certificate of voice server 127.0.0.1:$port"; exit 1
  fi
  fingerprints+=("$fingerprint"); certificates+="$separator$fingerprint"; separator=","
done

# The auctioneer's installation: only it has the speaker token, and it talks
# only to servers with these certificates.
# The file is the user's alone (the client uses no token that others may
# read), and a new one, so that no one who opened the installed one keeps
# reading it.
( umask 077; rm -f "$program/config.ini"
  { echo "[config]"; echo "ConfigURL=http://127.0.0.1:$site_port/auction2.json"; echo "MouseRight=false"
    cat "$work/key.ini"; echo "SpeakerToken=$speaker_token"
    echo "ServerCertificates=$certificates"; } > "$program/config.ini" )

# --- every voice server locked: only holders of the speaker token may speak ---
for i in 0 1 2; do
  port="${ports[$i]}"
  if ! XDG_CONFIG_HOME="$known_servers" ZELTO_SUPERUSER_PASSWORD="$superuser_password" \
      "$voice_admin" lock "127.0.0.1:$port" \
      --token-file "$work/speaker-token" --fingerprint "${fingerprints[$i]}" \
      >> "$work/voice-lock.log" 2>&1; then
    say "could not lock voice server 127.0.0.1:$port (see $work/voice-lock.log)"; exit 1
  fi
  say "voice server 127.0.0.1:$port locked to the speaker token"
done

# --- bidders: command-line listeners recording what they hear ----------------
for i in 0 1 2; do
  for bidder in 1 2; do
    name="${i}-${bidder}"
    ZELTO_VOICE_CAPTURE=silence ZELTO_VOICE_PASSWORD="$voice_password" \
      "$listen" --host 127.0.0.1 --port "${ports[$i]}" --seconds 86400 \
      --record "$work/bidder-$name.wav" > "$work/bidder-$name.log" 2>&1 &
    pids+=($!)
  done
done

# --- a stranger with a Mumble client of his own talks on the first server ---
sox -n -r 48000 -c 1 -b 16 "$work/stranger.wav" synth 4 sine 700 vol 0.5 2>/dev/null
ZELTO_VOICE_PLAYBACK=null ZELTO_VOICE_PASSWORD="$voice_password" \
  "$listen" --host 127.0.0.1 --port "${ports[0]}" --seconds 86400 \
  --talk "$work/stranger.wav" > "$work/stranger.log" 2>&1 &
pids+=($!)

# --- the display ------------------------------------------------------------
if [ "$headless" = 1 ] || [ -z "${DISPLAY:-}" ]; then
  headless=1
  for n in $(seq 90 120); do [ -e "/tmp/.X11-unix/X$n" ] || { display=":$n"; break; }; done
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
  pids+=($!)
  export DISPLAY="$display"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
fi

say "auction site   http://127.0.0.1:$site_port/login.htm"
say "voice servers  127.0.0.1:${ports[0]} (the client's own), :${ports[1]}, :${ports[2]}"
say "talk password  $talk_password   (press the microphone button, type it, press OK)"
say "SuperUser password of the voice servers  $superuser_password"
say "  (ZELTO_SUPERUSER_PASSWORD=... $voice_admin check 127.0.0.1:${ports[0]} --fingerprint ${fingerprints[0]})"

client_env=(ZELTO_STATUS_ECHO=5)
if [ "$talk" = 1 ]; then
  sox -n -r 48000 -c 1 -b 16 "$work/auctioneer.wav" synth 4 sine 440 synth 4 sine amod 3 2>/dev/null
  client_env+=(ZELTO_VOICE_CAPTURE="file:$work/auctioneer.wav")
  [ "$headless" = 1 ] && client_env+=(ZELTO_VOICE_PLAYBACK=null)
elif [ "$headless" = 1 ]; then
  client_env+=(ZELTO_VOICE_CAPTURE=silence ZELTO_VOICE_PLAYBACK=null)
fi
env "${client_env[@]}" "$client" -debug > "$work/client.log" 2>&1 &
client_pid=$!
pids+=($client_pid)
say "client started (log: $work/client.log, program folder: $program)"

press_talk() {
  local wid
  for _ in $(seq 100); do
    wid="$(xdotool search --name 'Dadadaz Idoroz Iroved' 2>/dev/null | head -1)" && [ -n "$wid" ] && break
    sleep 0.2
  done
  [ -n "$wid" ] || { say "no client window found"; return 1; }
  sleep 3
  xdotool search --name 'Dadadaz Idoroz Iroved' windowactivate --sync 2>/dev/null || true
  # The talk button is the first toolbar button, just below the window's top edge.
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  xdotool mousemove --window "$wid" 75 30 click 1
  for _ in $(seq 50); do xdotool search --name '^Check$' >/dev/null 2>&1 && break; sleep 0.2; done
  xdotool type --delay 50 "$talk_password"; xdotool key Return
  sleep 1; xdotool key Return   # "Start Talking!"
  say "talk button pressed and password typed"
}
[ "$talk" = 1 ] && press_talk &

started=$(date +%s); last_shot=0
while kill -0 "$client_pid" 2>/dev/null; do
  sleep 5
  now=$(date +%s)
  status="$(grep -a '^status:' "$work/client.log" | tail -1 || true)"
  [ -n "$status" ] && say "$status"
  if [ "$headless" = 1 ] && [ $((now - last_shot)) -ge 10 ]; then
    import -window root "$work/screenshot.png" 2>/dev/null && last_shot=$now
  fi
  if [ "$seconds" -gt 0 ] && [ $((now - started)) -ge "$seconds" ]; then break; fi
done
[ "$headless" = 1 ] && say "screenshot: $work/screenshot.png"
# What the bidders heard: the loudness of each recording (0 is silence), and of
# the stranger's 700 Hz tone in it, which the locked servers never carry.
for i in 0 1 2; do
  for file in "$work"/bidder-$i-*.wav; do
    [ -s "$file" ] || continue
    level="$(sox "$file" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}')"
    stranger="$(sox "$file" -n sinc -t 30 670-730 stat 2>&1 | awk '/RMS +amplitude/ {print $3}')"
    verdict="did not hear the stranger"
    awk -v level="${stranger:-1}" 'BEGIN { exit !(level >= 0.01) }' && verdict="HEARD THE STRANGER"
    say "bidder on voice server 127.0.0.1:${ports[$i]} heard RMS level ${level:-?} ($(basename "$file")); $verdict (700 Hz RMS ${stranger:-?})"
  done
done
