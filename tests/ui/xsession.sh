# shellcheck shell=bash
# shellcheck disable=SC2317,SC2154,SC2034  # run through traps; set by the sourcing test; read by it
# What the tests on a real X server share: a virtual display, bounded waits, xdotool and
# window geometry, and the failure report. A test sources it after setting:
#   name        its name, for messages and the failure screenshot
#   work        a folder of its own
#   pids        an array; every process it starts is added, and the test's exit trap ends them
# and defines failure_details, which prints what helps to understand a failure.

# Reports the failure with the test's details and a picture of the screen, and exits 1.
fail() {
  echo "$name: FAILED: $*"
  failure_details
  local picture="${TMPDIR:-/tmp}/quorvane-$name-failure.png"
  if command -v import >/dev/null && [[ -n ${DISPLAY:-} ]]; then
    timeout 10 import -window root "$picture" 2>/dev/null && echo "--- screen at the failure: $picture"
  fi
  exit 1
}

# Runs "$@" until it succeeds, for at most $1 seconds.
wait_for() {
  local limit=$1 what=$2
  shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < end)) || fail "timed out waiting for $what"
    sleep 0.2
  done
}

x() { timeout 10 xdotool "$@"; }

# Sets X Y W H from a window's geometry.
geometry() {
  local WIDTH HEIGHT
  eval "$(x getwindowgeometry --shell "$1")" || return 1
  W=$WIDTH H=$HEIGHT
}

# The main window's X id when it is mapped; nothing otherwise.
shown_window() { x search --onlyvisible --name '^FormQuorvane$' 2>/dev/null | head -n1; }
window_shown() { [[ -n $(shown_window) ]]; }
window_hidden() { [[ -z $(shown_window) ]]; }

# Starts Xvfb on a display it picks itself (it writes the number to descriptor 3 once it is
# ready) and exports DISPLAY.
start_display() {
  timeout 110 Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  wait_for 10 "Xvfb to start" test -s "$work/display"
  DISPLAY=:$(head -n1 "$work/display")
  export DISPLAY
}
