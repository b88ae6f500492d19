#!/usr/bin/env bash
# shellcheck disable=SC2317  # functions run through wait_for and the exit trap
# The tray icon on a real X server. Starts Xvfb (on a display it picks itself) and the
# trayer panel, an XEmbed notification area; runs quorvane_tray_probe, which starts hidden
# with its icon and prints every command the window gives; then opens the icon's menu
# with the right button, picks items with the mouse, and checks the probe's output and
# whether the window is mapped. Every wait is bounded; every process started here is
# ended on the way out. Exits 0 when every check holds, 1 otherwise.
#
#   tests/ui/tray_test.sh path/to/quorvane_tray_probe
set -uo pipefail

probe=${1:?usage: tray_test.sh path/to/quorvane_tray_probe}
for tool in Xvfb trayer xdotool timeout; do
  if ! command -v "$tool" >/dev/null; then
    echo "tray_test: $tool is missing (scripts/install-deps installs it)"
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-tray.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

failure_details() {
  echo "--- probe output"; cat "$work/probe.out" 2>/dev/null
  echo "--- probe errors"; cat "$work/probe.err" 2>/dev/null
}
name=tray_test
# shellcheck source=tests/ui/xsession.sh
source "$(dirname "$0")/xsession.sh"


# The probe's output, without its start-up line.
commands() { grep -v '^tray: ' "$work/probe.out" | paste -sd' ' -; }
has_commands() { [[ $(commands) == "$1" ]]; }


# The probe's windows that are mapped, except the icon and the main window: the menu.
menu_window() {
  local w main
  main=$(shown_window)
  for w in $(x search --onlyvisible --classname '^quorvane_tray_probe$' 2>/dev/null); do
    [[ $w != "$icon" && $w != "$main" ]] && { echo "$w"; return 0; }
  done
  return 1
}
menu_open() { [[ -n $(menu_window) ]]; }
menu_closed() { [[ -z $(menu_window) ]]; }

# Right-clicks the icon and picks the menu item at this index (Show 0, Hide 1, Stop 2, Go 3).
pick() {
  local index=$1 name=$2 menu X Y W H
  geometry "$icon" || fail "no geometry of the tray icon"
  x mousemove --window "$icon" $((W / 2)) $((H / 2)) click 3
  wait_for 5 "the menu to open for $name" menu_open
  menu=$(menu_window)
  geometry "$menu" || fail "no geometry of the menu"
  # Four items of equal height fill the menu; aim at the middle of this one.
  x mousemove $((X + W / 2)) $((Y + H * (2 * index + 1) / 8)) click 1
  wait_for 5 "the menu to close after $name" menu_closed
}

start_display

timeout 110 trayer --edge top --align right --widthtype request --height 24 --transparent false \
  >"$work/trayer.log" 2>&1 &
pids+=($!)
panel_up() { [[ -n $(x search --classname '^panel$' 2>/dev/null) ]]; }
wait_for 10 "the trayer panel" panel_up

# Qt would use a D-Bus notification host if a session bus offered one; this test wants
# the XEmbed area of trayer.
env -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb \
  timeout 110 "$probe" >"$work/probe.out" 2>"$work/probe.err" &
pids+=($!)
wait_for 10 "the probe to start" grep -q '^tray: ' "$work/probe.out"
grep -q '^tray: available$' "$work/probe.out" || fail "the probe sees no notification area"

find_icon() {
  local w X Y W H
  for w in $(x search --classname '^quorvane_tray_probe$' 2>/dev/null); do
    geometry "$w" && ((W > 1 && W <= 64 && H > 1 && H <= 64)) && { icon=$w; return 0; }
  done
  return 1
}
icon=
wait_for 10 "the tray icon" find_icon
echo "tray_test: icon window $icon on display $DISPLAY"

window_hidden || fail "the window is shown at start-up"

# A double click on the icon does nothing: no menu, no window, no command.
geometry "$icon"
x mousemove --window "$icon" $((W / 2)) $((H / 2)) click --repeat 2 --delay 80 1
sleep 1
menu_closed || fail "a double click opened the menu"
window_hidden || fail "a double click showed the window"
has_commands "" || fail "a double click gave a command"

pick 2 Stop
wait_for 5 "stopRequested" has_commands "stopRequested"
pick 3 Go
wait_for 5 "goRequested" has_commands "stopRequested goRequested"
window_hidden || fail "Stop or Go showed the window"

pick 0 Show
wait_for 5 "the window to be mapped after Show" window_shown
geometry "$(shown_window)"
[[ "$W"x"$H" == 567x386 ]] || fail "the window is ${W}x${H}, not 567x386"

pick 1 Hide
wait_for 5 "the window to be unmapped after Hide" window_hidden
pick 0 Show
wait_for 5 "the window to be mapped after Show again" window_shown

has_commands "stopRequested goRequested" || fail "unexpected commands: $(commands)"
echo "tray_test: passed"
exit 0
