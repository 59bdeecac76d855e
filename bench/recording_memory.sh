#!/usr/bin/env bash
# Whole-program figures of the memory a recording leaves: velmarin (Release build) signed in
# to the stand-in service with the fake VRChat's 1920x1080 lens and the software encoder,
# as in bench/capture_loop.sh. The slot opens a while after the start, so the program rests
# first; a stand-in notification server presses the prompt's Capture button, the clip is
# recorded, posted and its small version made. The resident memory (VmRSS) is read twice a
# second; reported are the resting figure (the median of the 10 s before the press) and the
# figures 2 s, 8 s and 30 s after the end of the recording ("[enc] 仕上げます"), the last
# beside its goal: within 20 MiB of the resting figure, and how much of its growth is
# anonymous memory, file-backed pages (the code of the libraries the recording used first)
# and shared memory.
#
#   bench/recording_memory.sh [program] [runs] [lens WxH]
# The peers are the test build's capture_loop_peers (build/test).
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/bench/velmarin}")
runs=${2:-3}
lens=${3:-1920x1080}
peers=$(realpath build/test/tests/capture_loop_peers)
[[ -x "$program" ]] || { echo "recording_memory.sh: no program at $program" >&2; exit 1; }
[[ -x "$peers" ]] || { echo "recording_memory.sh: no $peers (build the test build's capture_loop_peers)" >&2; exit 1; }
if [[ -z "${RECORDING_MEMORY_BUS:-}" ]]; then
  export RECORDING_MEMORY_BUS=1
  [[ -n "${DISPLAY:-}" ]] && exec dbus-run-session -- "$0" "$program" "$runs" "$lens"
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- "$0" "$program" "$runs" "$lens"
fi

work=$(mktemp -d)
peers_pid=""
program_pid=""
sampler_pid=""
stop_run() {
  [[ -n "$sampler_pid" ]] && kill "$sampler_pid" 2>/dev/null && wait "$sampler_pid" 2>/dev/null || true
  [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null || true
  [[ -n "$peers_pid" ]] && kill "$peers_pid" 2>/dev/null && wait "$peers_pid" 2>/dev/null || true
  sampler_pid=""
  program_pid=""
  peers_pid=""
}
cleanup() {
  stop_run
  rm -rf "$work"
}
trap cleanup EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"

# The figures of one run from its samples ("UNIX_MS RSS ANON FILE SHMEM" lines, KiB: the
# resident memory and its anonymous, file-backed and shared parts) and the program's log; the
# line "none" when the run has no recording or no samples around it.
figures() {
  python3 - "$1" "$2" <<'EOF'
import re, statistics, sys
from datetime import datetime
samples_path, log_path = sys.argv[1], sys.argv[2]
samples = []
for line in open(samples_path):
    parts = line.split()
    if len(parts) == 5 and all(part.isdigit() for part in parts):
        samples.append((int(parts[0]), *(int(part) / 1024 for part in parts[1:])))
def first(text):
    for line in open(log_path, encoding="utf-8", errors="replace"):
        stamp = re.search(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(?:Z|[+-]\d\d:\d\d))", line)
        if stamp and text in line:
            return int(datetime.fromisoformat(stamp.group(1).replace("Z", "+00:00")).timestamp() * 1000)
    return None
press, end = first("[toast] 押された"), first("[enc] 仕上げます")
resting = [sample[1:] for sample in samples if press and press - 10_000 <= sample[0] < press]
def at(ms):
    later = [sample[1:] for sample in samples if sample[0] >= ms]
    return later[0] if later else None
after = [at(end + s * 1000) if end else None for s in (2, 8, 30)]
if not resting or None in after:
    print("none")
else:
    # Each part's median at rest, so that the parts' growths add up to the whole's.
    rest = [statistics.median(sample[i] for sample in resting) for i in range(4)]
    grown = [after[2][i] - rest[i] for i in range(4)]
    print(f"resting {rest[0]:.0f} MiB; after the recording: 2 s {after[0][0]:.0f} MiB, 8 s {after[1][0]:.0f} MiB, "
          f"30 s {after[2][0]:.0f} MiB ({grown[0]:+.1f} MiB; goal: within 20 MiB of resting); of that, anonymous "
          f"{grown[1]:+.1f} MiB, file-backed (the libraries' pages) {grown[2]:+.1f} MiB, shared {grown[3]:+.1f} MiB")
EOF
}

echo "recording memory: velmarin $(basename "$program"), software encoder, lens $lens, $runs runs"
measured=0
for run in $(seq "$runs"); do
  home="$work/run-$run"
  mkdir -p "$home"
  # The slot opens 20 s after the start and the program sees it at its next look: it rests first.
  "$peers" --home "$home" --press --lens "$lens" --open-after 20000 --limit 300 >"$home/peers.txt" 2>&1 &
  peers_pid=$!
  for _ in $(seq 300); do grep -q " ready " "$home/peers.txt" 2>/dev/null && break; sleep 0.1; done
  env HOME="$home" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" XDG_CONFIG_HOME="$home/config" \
    VELMARIN_LANG=en VELMARIN_ENCODER=software NO_AT_BRIDGE=1 "$program" --minimized >"$home/output.txt" 2>&1 &
  program_pid=$!
  (
    while kill -0 "$program_pid" 2>/dev/null; do
      echo "$(date +%s%3N) $(awk '/^(VmRSS|RssAnon|RssFile|RssShmem):/ { printf "%s ", $2 }' "/proc/$program_pid/status" 2>/dev/null || echo -)"
      sleep 0.5
    done
  ) >"$home/samples.txt" &
  sampler_pid=$!
  log="$home/state/jp.halvorsett.velmarin/dual-recording.log"
  wait "$peers_pid" || echo "run $run: the loop did not finish"
  peers_pid=""
  # Until 30 s after the end of the recording, and a little more.
  for _ in $(seq 400); do
    line=$(figures "$home/samples.txt" "$log" 2>/dev/null || echo none)
    [[ "$line" != none ]] && break
    sleep 0.25
  done
  echo "run $run: $line"
  [[ "$line" != none ]] && measured=$(( measured + 1 ))
  stop_run
done
if (( measured < runs )); then
  echo "recording_memory.sh: $(( runs - measured )) of $runs runs measured nothing" >&2
  exit 1
fi
