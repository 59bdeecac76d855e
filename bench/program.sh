#!/usr/bin/env bash
# Whole-program figures of velmarin (Release build): the time from exec to its tray menu on
# the session bus, then its CPU time and peak memory over an idle minute with the window
# "main" hidden; its web processes are counted apart.
#   bench/program.sh [program] [idle seconds]
# Runs in a private session bus, a private display when none is set, and fresh HOME and XDG
# folders (no service is reachable: the default server does not answer from here).
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/bench/velmarin}")
idle=${2:-60}
[[ -x "$program" ]] || { echo "program.sh: no program at $program" >&2; exit 1; }
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a "$0" "$program" "$idle"
fi

work=$(mktemp -d)
bus_pid=""
program_pid=""
cleanup() {
  [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null || true
  [[ -n "$bus_pid" ]] && kill "$bus_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/address" 4>"$work/bus-pid" 2>/dev/null
bus_pid=$(cat "$work/bus-pid")
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/address")

ticks=$(getconf CLK_TCK)
# utime + stime of a process, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
# A process that ends while the list is read is skipped (its stat file is gone).
children() { for s in /proc/[0-9]*/stat; do awk -v p="$1" '$4 == p { print $1 }' "$s" 2>/dev/null || true; done; }
# Sets name to the bus name of the program's connection. Each name is asked for its process
# once, so a round of the wait below costs a bus call or two and times the start closely.
declare -A asked=()
find_bus_name() {
  local names candidate owner
  names=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames 2>/dev/null | grep -o "':[0-9.]*'" | tr -d "'" || true)
  for candidate in $names; do
    [[ -n "${asked[$candidate]:-}" ]] && continue
    asked[$candidate]=1
    owner=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID "$candidate" 2>/dev/null | grep -o 'uint32 [0-9]*' | cut -d' ' -f2 || true)
    if [[ "$owner" == "$1" ]]; then
      name=$candidate
      return
    fi
  done
}

# A player's home folder exists; the XDG folders in it are the program's to make.
mkdir -p "$work/home"
start=$(date +%s%N)
env HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config" \
  VELMARIN_LANG=en NO_AT_BRIDGE=1 "$program" --minimized >"$work/output.txt" 2>&1 &
program_pid=$!

name=""
menu=""
for _ in $(seq 3000); do
  kill -0 "$program_pid" 2>/dev/null || { echo "program.sh: the program ended early" >&2; cat "$work/output.txt" >&2; exit 1; }
  [[ -n "$name" ]] || find_bus_name "$program_pid"
  if [[ -n "$name" ]]; then
    menu=$(gdbus call --session --dest "$name" --object-path /StatusNotifierItem/main/Menu \
      --method com.canonical.dbusmenu.GetLayout 0 'int32 -1' '@as []' 2>/dev/null || true)
    [[ "$menu" == *"'Quit'"* ]] && break
  fi
  sleep 0.01
done
ready=$(date +%s%N)
[[ "$menu" == *"'Quit'"* ]] || { echo "program.sh: no tray menu within 30 s" >&2; exit 1; }
echo "exec to tray menu exported: $(( (ready - start) / 1000000 )) ms (goal: under 1000 ms)"
echo "shared libraries mapped at the tray menu: $(awk '$6 ~ /\.so/ { print $6 }' "/proc/$program_pid/maps" | sort -u | wc -l)"

# The idle minute begins once start-up has settled.
sleep 2
web=$(children "$program_pid")
cpu_before=$(cpu_ticks "$program_pid")
web_before=0
for w in $web; do web_before=$(( web_before + $(cpu_ticks "$w") )); done
sleep "$idle"
cpu_after=$(cpu_ticks "$program_pid")
web_after=0
web_peak=0
for w in $web; do
  web_after=$(( web_after + $(cpu_ticks "$w") ))
  web_peak=$(( web_peak + $(peak_kib "$w") ))
done
peak=$(peak_kib "$program_pid")
awk -v t="$(( cpu_after - cpu_before ))" -v hz="$ticks" -v s="$idle" \
  'BEGIN { printf "idle CPU of velmarin over %d s: %.3f %% of one core (goal: under 0.5 %%)\n", s, 100 * t / hz / s }'
echo "peak RSS of velmarin: $(( peak / 1024 )) MiB (goal: under 60 MB)"
awk -v t="$(( web_after - web_before ))" -v hz="$ticks" -v s="$idle" -v n="$(wc -w <<<"$web")" \
  'BEGIN { printf "web processes (%d): idle CPU %.3f %% of one core\n", n, 100 * t / hz / s }'
echo "web processes: peak RSS $(( web_peak / 1024 )) MiB in all"
