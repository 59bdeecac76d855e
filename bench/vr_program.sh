#!/usr/bin/env bash
# Whole-program figures of the thread "vr": velmarin (Release build) connected to the fake
# SteamVR runtime (the Release build's copy, beside the program), with stand-in "vrserver"
# and "vrmonitor" processes, the fake service's feed and the fake VRChat. Two stretches:
# idle, VR connected with the headset not put on and nothing shown; then worn with the drawn
# panel shown, a laser sweeping over it and its tiles' clips playing. Per stretch: the thread's own
# processor time a tick from the kernel's per-thread clock (the fake runtime's time inside
# its calls taken out, and beside it with them), median, 99th percentile and longest, and
# the longest tick; for the idle stretch the whole program's share of one core, net of the
# fake runtime. The test build's vr_demo drives it (scenario "bench").
#
#   bench/vr_program.sh [program] [seconds a stretch]      (KEEP=DIR keeps the run's folder)
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/bench/velmarin}")
seconds=${2:-120}
runtime=$(dirname "$program")/bench/fake_openvr
driver=$(realpath build/test/tests/vr_demo)
[[ -x "$program" ]] || { echo "vr_program.sh: no program at $program" >&2; exit 1; }
[[ -f "$runtime/libopenvr_api.so" ]] || { echo "vr_program.sh: no fake runtime in $runtime (the bench build makes it)" >&2; exit 1; }
[[ -x "$driver" ]] || { echo "vr_program.sh: no $driver (build the test build's vr_demo)" >&2; exit 1; }
# A session bus of its own, on a private display.
if [[ -z "${VR_PROGRAM_BUS:-}" ]]; then
  export VR_PROGRAM_BUS=1
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- "$0" "$program" "$seconds"
fi

out=$(mktemp -d /tmp/velmarin-vr-bench.XXXXXX)
[[ -n "${KEEP:-}" ]] || trap 'rm -rf "$out"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
echo "vr program: velmarin $(basename "$program") with the fake runtime, two stretches of $seconds s"
status=0
"$driver" --out "$out" --program "$program" --runtime "$runtime" --scenario bench --bench-seconds "$seconds" \
  --limit $(( 2 * seconds + 240 )) >"$out/events.txt" 2>&1 || status=$?
grep -E '^ *[0-9.]+ (figure|failed)' "$out/events.txt" | sed -E 's/^ *[0-9.]+ (figure )?//' || true
[[ -n "${KEEP:-}" ]] && echo "the run's folder: $out"
figures=$(grep -c '^ *[0-9.]* figure ' "$out/events.txt" || true)
if (( status != 0 || figures == 0 )); then
  echo "vr_program.sh: measured nothing (vr_demo exit status $status)" >&2
  tail -n 20 "$out/events.txt" >&2
  exit 1
fi
