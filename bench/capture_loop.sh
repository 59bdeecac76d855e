#!/usr/bin/env bash
# Whole-program figures of the capture loop: velmarin (Release build) on two cores with the
# software encoder, signed in to the stand-in service with the fake VRChat's 1920x1080 lens.
# A stand-in notification server presses the prompt's Capture button; the times come from
# velmarin's own log:
#   press of Capture -> start of the clip post   ("[toast] 押された" -> "[up] 投稿します")
#   end of recording -> MP4 on disk              ("[enc] 仕上げます" -> "[enc] CPU の仕上げ: 終わりました")
#   end of recording -> start of the clip post   (goal: under 2000 ms)
#
#   bench/capture_loop.sh [program] [runs] [lens WxH]    (KEEP_LOGS=DIR keeps each run's log)
# The peers (fake service, fake VRChat) are the test build's capture_loop_peers
# (build/test), run on the other processors so that they take nothing from velmarin's two.
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/bench/velmarin}")
runs=${2:-3}
lens=${3:-1920x1080}
peers=$(realpath build/test/tests/capture_loop_peers)
[[ -x "$program" ]] || { echo "capture_loop.sh: no program at $program" >&2; exit 1; }
[[ -x "$peers" ]] || { echo "capture_loop.sh: no $peers (build the test build's capture_loop_peers)" >&2; exit 1; }
(( $(nproc) >= 3 )) || { echo "capture_loop.sh: needs a third processor for the peers" >&2; exit 1; }
# A session bus of its own, and a private display when none is set.
if [[ -z "${CAPTURE_LOOP_BUS:-}" ]]; then
  export CAPTURE_LOOP_BUS=1
  [[ -n "${DISPLAY:-}" ]] && exec dbus-run-session -- "$0" "$program" "$runs" "$lens"
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- "$0" "$program" "$runs" "$lens"
fi

work=$(mktemp -d)
peers_pid=""
program_pid=""
stop_run() {
  [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null || true
  [[ -n "$peers_pid" ]] && kill "$peers_pid" 2>/dev/null && wait "$peers_pid" 2>/dev/null || true
  program_pid=""
  peers_pid=""
}
cleanup() {
  stop_run
  rm -rf "$work"
}
trap cleanup EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
last_cpu=$(( $(nproc) - 1 ))

# Milliseconds between the first log line holding $2 and the first after it holding $3.
between() {
  python3 - "$1" "$2" "$3" <<'EOF'
import re, sys
from datetime import datetime
log, first, second = sys.argv[1], sys.argv[2], sys.argv[3]
start = None
for line in open(log, encoding="utf-8", errors="replace"):
    stamp = re.search(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(?:Z|[+-]\d\d:\d\d))", line)
    if not stamp:
        continue
    at = datetime.fromisoformat(stamp.group(1).replace("Z", "+00:00"))
    if start is None and first in line:
        start = at
    elif start is not None and second in line:
        print(round((at - start).total_seconds() * 1000))
        sys.exit(0)
print("none")
EOF
}

echo "capture loop: velmarin $(basename "$program") on processors 0-1, software encoder, lens $lens, $runs runs"
measured=0
for run in $(seq "$runs"); do
  home="$work/run-$run"
  mkdir -p "$home"
  taskset -c "2-$last_cpu" "$peers" --home "$home" --press --lens "$lens" --limit 240 >"$home/peers.txt" 2>&1 &
  peers_pid=$!
  for _ in $(seq 300); do grep -q " ready " "$home/peers.txt" 2>/dev/null && break; sleep 0.1; done
  env HOME="$home" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" XDG_CONFIG_HOME="$home/config" \
    VELMARIN_LANG=en VELMARIN_ENCODER=software NO_AT_BRIDGE=1 taskset -c 0,1 "$program" --minimized >"$home/output.txt" 2>&1 &
  program_pid=$!
  wait "$peers_pid" || { echo "run $run: the loop did not finish"; tail -n 5 "$home/peers.txt"; }
  peers_pid=""
  log="$home/state/jp.halvorsett.velmarin/dual-recording.log"
  press=$(between "$log" "[toast] 押された" "[up] 投稿します")
  mp4=$(between "$log" "[enc] 仕上げます" "[enc] CPU の仕上げ: 終わりました")
  post=$(between "$log" "[enc] 仕上げます" "[up] 投稿します")
  frames=$(grep -o '\[enc\] 仕上げます: [^（]*（[0-9]* コマ' "$log" | grep -o '[0-9]* コマ' | head -n1 || true)
  echo "run $run: press -> post start ${press} ms; end of recording -> MP4 on disk ${mp4} ms; end of recording -> post start ${post} ms (${frames:-? コマ})"
  [[ "$press" != none && "$mp4" != none && "$post" != none ]] && measured=$(( measured + 1 ))
  [[ -n "${KEEP_LOGS:-}" ]] && cp "$log" "$KEEP_LOGS/capture-loop-run-$run.log"
  stop_run
done
if (( measured < runs )); then
  echo "capture_loop.sh: $(( runs - measured )) of $runs runs measured nothing" >&2
  exit 1
fi
