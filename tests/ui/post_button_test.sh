#!/usr/bin/env bash
# shellcheck disable=SC2317  # functions run through wait_for and the exit trap
# The posting button of the real agent on a real X server. Creates a sample store with one
# terminal whose run state is '1' (a manual run is under way), so the agent's handshake
# idles; the back database holds what other programs of the store put there (point-exchange
# sales, gifts, discount rolls, costs), waiting for a posting run. Starts Xvfb (on a display
# it picks itself) and the agent with its window shown, clicks the buttons of the bottom
# band with the mouse, and checks the agent's output, the ERP and back databases and the
# run state; then ends the agent with SIGTERM. Every wait is bounded; every process started
# here is ended and every database made here is dropped on the way out. Exits 0 when every
# check holds, 1 otherwise.
#
#   tests/ui/post_button_test.sh path/to/quorvane path/to/quorvane-sample
#
# The test servers must be running, with the environment `scripts/fbbed env` gives (its
# FIREBIRD reaches the servers' port; QUORVANE_BED_PASSWORD is SYSDBA's password). The
# sample store replaces the front database POS_LOC of instance 2: run it where no other
# test with terminals runs (flock /tmp/quorvane-terminals.lock).
set -uo pipefail

agent=${1:?usage: post_button_test.sh path/to/quorvane path/to/quorvane-sample}
sample=${2:?usage: post_button_test.sh path/to/quorvane path/to/quorvane-sample}
password=${QUORVANE_BED_PASSWORD:-masterkey}
for tool in Xvfb xdotool isql-fb timeout; do
  if ! command -v "$tool" >/dev/null; then
    echo "post_button_test: $tool is missing (scripts/install-deps installs it)"
    exit 1
  fi
done

# isql-fb as SYSDBA on database $1, for at most 20 seconds. The password goes through the
# environment of isql alone (never a command line, which ps shows; nor the agent's
# environment, where the client library would supply it to a login that gives none).
sysdba_isql() { ISC_USER=SYSDBA ISC_PASSWORD=$password timeout 20 isql-fb -q "$1"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-post-button.XXXXXX")
pids=()
agent_pid=
databases=()
cleanup() {
  local pid db
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  for db in "${databases[@]}"; do
    printf 'DROP DATABASE;\n' | sysdba_isql "$db" >/dev/null 2>&1 ||
      echo "post_button_test: could not drop $db"
  done
  rm -rf "$work"
}
trap cleanup EXIT

failure_details() {
  echo "--- agent output"; cat "$work/agent.out" 2>/dev/null
  echo "--- agent errors"; cat "$work/agent.err" 2>/dev/null
  echo "--- isql errors"; cat "$work/isql.err" 2>/dev/null
}
name=post_button_test
# shellcheck source=tests/ui/xsession.sh
source "$(dirname "$0")/xsession.sh"

# One value of a query on a database, blanks removed: a count, or the run state.
value() {
  printf 'SET HEADING OFF;\n%s;\n' "$2" |
    sysdba_isql "$1" 2>>"$work/isql.err" | tr -d '[:space:]'
}
# The rows of a table, or "unreadable" (isql's errors go to the failure report).
count() {
  local n
  n=$(value "$1" "SELECT COUNT(*) FROM $2")
  [[ $n =~ ^[0-9]+$ ]] && echo "$n" || echo unreadable
}
run_state() { value "$erp" "SELECT STATE FROM TRAN_STATE"; }

# The agent's output from its handshake's last line on, as its log shows it: a time line
# "hh:nn:ss" becomes "<time>", and the data check's line, which only the hour from 21:00
# has, is left out.
since_handshake() {
  sed -n '/^手動開啟中\.\.!!$/,$p' "$work/agent.out" |
    sed -E 's/^[0-9]{2}:[0-9]{2}:[0-9]{2}$/<time>/' | grep -vx '資料檢核完成\.\.!'
}
logged() { [[ $(since_handshake) == "$1" ]]; }

# Whether the agent (its timeout wrapper) has ended; a child that ended stays a zombie
# until it is waited for.
agent_ended() {
  local state
  [[ -r /proc/$agent_pid/stat ]] || return 0
  read -r _ _ state _ <"/proc/$agent_pid/stat"
  [[ $state == Z ]]
}


# The bottom band is 28 high and the whole width; its row ends 2 pixels from the right
# edge with SpeedButton2 (11 wide) and then SpeedButton1 (14 wide), both 14 high and
# centred in the band. Clicks the middle of one of them.
click_button() {
  # shellcheck disable=SC2034  # geometry sets X and Y as well
  local name=$1 window X Y W H
  window=$(shown_window)
  [[ -n $window ]] || fail "the window is not shown when clicking $name"
  geometry "$window" || fail "no geometry of the window"
  case $name in
    SpeedButton1) x mousemove --window "$window" $((W - 2 - 7)) $((H - 14)) click 1 ;;
    SpeedButton2) x mousemove --window "$window" $((W - 2 - 14 - 6)) $((H - 14)) click 1 ;;
  esac || fail "xdotool could not click $name"
}

# The sample store: one terminal, five sales, the fourth of them a point exchange.
name=post-button-${work##*.}
timeout 60 "$sample" --terminals 1 --sales 5 --lines 2 --name "$name" --run-state 1 --out "$work/home" \
  >"$work/sample.out" 2>&1 || { cat "$work/sample.out"; fail "quorvane-sample could not create the store"; }
erp=$(awk '$1 == "ERP" { print $2 }' "$work/sample.out")
back=$(awk '$1 == "back" { print $2 }' "$work/sample.out")
front=$(awk '$1 == "front" { print $3 }' "$work/sample.out")
[[ -n $erp && -n $back && -n $front ]] || { cat "$work/sample.out"; fail "no database names in the sample's output"; }
databases=("$erp" "$back" "$front")

# What waits in the back database for a posting run, and the ERP table each goes to.
declare -A target=([POS_MAIN_CHG]=POSCHANGE_MASTER [POS_MAST_CHG]=POSCHANGE_SUB [POS_GIVE]=POS_GIVE
  [POS_DISROL]=POS_DISROL [POS_COST]=POS_COST)
declare -A waiting
for source in "${!target[@]}"; do
  waiting[$source]=$(count "$back" "$source")
  [[ ${waiting[$source]} =~ ^[1-9] ]] || fail "the sample's back database has no rows in $source: ${waiting[$source]}"
  [[ $(count "$erp" "${target[$source]}") == 0 ]] || fail "${target[$source]} is not empty before the run"
done
[[ $(run_state) == 1 ]] || fail "the sample's run state is '$(run_state)', not '1'"

start_display

env -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb QUORVANE_HOME="$work/home" \
  QUORVANE_TICK_MS=200 QUORVANE_SHOW_WINDOW=1 timeout 110 "$agent" >"$work/agent.out" 2>"$work/agent.err" &
agent_pid=$!
pids+=("$agent_pid")

# The handshake finds the run state '1' and the agent idles: nothing more comes.
wait_for 20 "the handshake" grep -qx '手動開啟中\.\.!!' "$work/agent.out"
handshake=$'Timer1...\n-----------------------0\n---------state: 1\n手動開啟中..!!'
[[ $(cat "$work/agent.out") == "$handshake" ]] || fail "unexpected handshake"
wait_for 10 "the window to be shown" window_shown
echo "post_button_test: window $(shown_window) on display $DISPLAY"

# The button beside it does nothing; over seven ticks the idle agent starts nothing either.
click_button SpeedButton2
sleep 1.5
[[ $(cat "$work/agent.out") == "$handshake" ]] || fail "output after SpeedButton2 or while idle"
[[ $(count "$erp" POSCHANGE_MASTER) == 0 ]] || fail "sales were posted before SpeedButton1 was clicked"

# A click on SpeedButton1 runs the posting run once, whatever the run state says.
run=$'連結就緒..\n<time>\nConnected Successful..!\n<time>\nConnected Successful..!\n<time>\n'
run+=$'Connected Successful..!\n<time>\nCREDIT_CARD Tran ...!\nPOS_GIVE Tran ...!\nPOS_DISROL Tran ...!\n'
run+=$'POS_COST Tran ...!\n資料轉移完成..!'
click_button SpeedButton1
wait_for 30 "the posting run to end" grep -qx '資料轉移完成\.\.!' "$work/agent.out"
logged $'手動開啟中..!!\n'"$run" || fail "unexpected output of the posting run"

posted() {
  local source
  for source in "${!target[@]}"; do
    [[ $(count "$erp" "${target[$source]}") == "${waiting[$source]}" ]] ||
      fail "${target[$source]} holds $(count "$erp" "${target[$source]}") rows, not the ${waiting[$source]} of $source"
  done
  [[ $(count "$erp" MEMPOINT_USED) == "${waiting[POS_MAIN_CHG]}" ]] ||
    fail "MEMPOINT_USED holds $(count "$erp" MEMPOINT_USED) rows, not one per point exchange"
  [[ $(value "$back" "SELECT COUNT(*) FROM POS_MAIN_CHG WHERE TRAN_CODE IS DISTINCT FROM 'True'") == 0 ]] ||
    fail "point-exchange sales of the back database are not marked posted"
}
posted
[[ $(run_state) == 1 ]] || fail "the run state is '$(run_state)' after a manual run, not '1'"
agent_ended && fail "the agent ended after the posting run"

# A second click runs it again; what it posted stays as it is, once.
click_button SpeedButton1
done_twice() { [[ $(grep -cx '資料轉移完成\.\.!' "$work/agent.out") == 2 ]]; }
wait_for 30 "the second posting run to end" done_twice
logged $'手動開啟中..!!\n'"$run"$'\n'"$run" || fail "unexpected output of the second posting run"
posted
[[ $(run_state) == 1 ]] || fail "the run state is '$(run_state)' after a second manual run, not '1'"

# SIGTERM (timeout passes it on) closes the agent as the window's close would, the run state
# released. The timed run never went through its cycle: status 9, a run stopped before its end.
kill -TERM "$agent_pid"
wait_for 20 "the agent to end after SIGTERM" agent_ended
wait "$agent_pid"
status=$?
[[ $status == 9 ]] || fail "the agent ended with status $status after SIGTERM, not 9"
# The two runs together: each waiting row posted once.
sales=${waiting[POS_MAIN_CHG]}
side=$((waiting[POS_GIVE] + waiting[POS_DISROL] + waiting[POS_COST]))
grep -q "^summary: .*; sales $sales posted, 0 failed, 0 skipped; side rows $side posted, 0 held back;" \
  "$work/agent.out" || fail "the summary does not give $sales sales and $side side rows posted"
[[ $(run_state) == 0 ]] || fail "the run state is '$(run_state)' after the close, not '0'"

echo "post_button_test: passed"
exit 0
