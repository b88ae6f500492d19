#!/usr/bin/env bash
# scripts/fbbed runs as root in folders that other local users can prepare in advance (the
# bed's default lives in /tmp). Each case plants something in a fresh folder (a link to a
# folder of root's, a folder of another user, a folder others may write to), runs fbbed on
# it, and checks the command is refused with a line that names the folder and the reason,
# that nothing was written into or through what was planted, and that no server started.
# Some cases start a real server (instance 201, 127.0.0.201) and stop it again: links planted
# for the files of an instance are replaced, never written through; an instance whose
# address and port another server already holds is refused; and a folder above the bed that
# is swapped for a link after fbbed checked it (while fbbed waits for the bed's lock) does
# not redirect what it writes.
#
#   tests/scripts/fbbed_safety_test.sh path/to/fbbed path/to/quorvane-bed
#
# Needs root (exits 77, skipped, otherwise). Uses the bed's port and password from the
# environment (QUORVANE_BED_PORT, QUORVANE_BED_PASSWORD, as `fbbed env` gives them).
# Exits 0 when every case holds, 1 otherwise.
set -uo pipefail
umask 022

fbbed=${1:?usage: fbbed_safety_test.sh path/to/fbbed path/to/quorvane-bed}
export QUORVANE_BED_TOOL=${2:?usage: fbbed_safety_test.sh path/to/fbbed path/to/quorvane-bed}
if ((EUID != 0)); then
  echo "fbbed_safety_test: needs root; skipped"
  exit 77
fi
stranger=$(id -nu 65534 2>/dev/null || echo 65534) # a user other than root and firebird
instance=201
port=${QUORVANE_BED_PORT:-3057}

work=$(mktemp -d "${TMPDIR:-/tmp}/qv-fbbed-safety.XXXXXX")
chmod 0755 "$work" # the firebird user must reach the beds of the cases that start a server
beds=()            # beds with servers to stop at the end
cleanup() {
  local bed p
  for bed in "${beds[@]}"; do QUORVANE_BED=$bed "$fbbed" stop >/dev/null 2>&1; done
  # Servers an fbbed started where it should not have (through a planted link).
  for p in $(servers_under "$work"); do kill "$p"; done
  for p in $(servers_under "$work"); do timeout 10 tail --pid="$p" -f /dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "fbbed_safety_test: FAILED: $case_name: $*"
  failures=$((failures + 1))
}

# The folder of root's that planted links point into, with a file in it.
target=$work/target
mkdir -m 0755 "$target"
printf 'untouched\n' >"$target/marker"

# Everything below a folder, as a line per entry: name, type, owner, mode, size, and the
# contents of files; equal before and after when nothing was written there.
snapshot() {
  find "$1" -printf '%P %y %u %m %s\n' | sort
  find "$1" -type f -exec md5sum {} + | sort
}

# Pids of servers whose FIREBIRD root lies under folder $1 (or under where a link in it
# leads).
servers_under() {
  local p root
  for p in $(pgrep -x firebird); do
    root=$(tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | sed -n 's/^FIREBIRD=//p')
    [[ $root == "$1"/* || $root == "$target"/* ]] && echo "$p"
  done
  return 0
}

run_fbbed() { QUORVANE_BED=$1 QUORVANE_BED_PORT=$port "$fbbed" "${@:2}"; }

# Case setups; $1 is the case's own folder (root's, mode 0755).
plant_bed_link() { ln -s "$target" "$1/bed"; }
plant_bed_of_stranger() { mkdir "$1/bed" && chown "$stranger" "$1/bed"; }
plant_bed_open_to_all() { mkdir -m 0777 "$1/bed"; }
plant_bed_open_to_group() { mkdir -m 0775 "$1/bed"; }
plant_parent_of_stranger() { mkdir "$1/up" && chown "$stranger" "$1/up"; }
plant_parent_link() { ln -s "$target" "$1/up"; }
plant_instance_link() { mkdir -m 0755 "$1/bed" && ln -s "$target" "$1/bed/inst$instance"; }
plant_instance_of_stranger() { mkdir -m 0755 "$1/bed" && mkdir "$1/bed/inst$instance" && chown "$stranger" "$1/bed/inst$instance"; }
plant_data_of_stranger() { mkdir -p "$1/bed/inst$instance/data" && chown "$stranger" "$1/bed/inst$instance/data"; }
plant_data_open_to_all() {
  mkdir -p "$1/bed/inst$instance" && mkdir -m 0777 "$1/bed/inst$instance/data" &&
    chown firebird:firebird "$1/bed/inst$instance/data"
}
plant_lock_folder_link() { mkdir -p "$1/bed/inst$instance" && ln -s "$target" "$1/bed/inst$instance/lock"; }
plant_client_link() { mkdir -m 0755 "$1/bed" && ln -s "$target" "$1/bed/client"; }
plant_lock_file_link() { mkdir -m 0755 "$1/bed" && ln -s "$target/marker" "$1/bed/.fbbed.lock"; }
plant_file_links() {
  local f inst=$1/bed/inst$instance
  mkdir -p "$inst" "$1/bed/client" || return 1
  for f in firebird.conf databases.conf plugins.conf firebird.pid server.out security3.fdb; do
    ln -s "$target/marker" "$inst/$f" || return 1
  done
  ln -s "$target" "$inst/plugins" && ln -s "$target/marker" "$1/bed/client/firebird.conf"
}
# Another bed's server on the instance's address and port.
plant_other_server() {
  beds+=("$1/other")
  run_fbbed "$1/other" start-one "$instance" >"$1.other.out" 2>&1 || { cat "$1.other.out"; return 1; }
}

# name | setup | bed, under the case's folder | command | what is watched, under the case's
# folder ("target": the folder the links point to) | the refusal expected, after
# "fbbed: refusing <case folder>/"; empty: the command succeeds.
cases=(
  "the bed is a link|plant_bed_link|bed|start-one $instance|target|bed: it is a symbolic link"
  "the bed is another user's|plant_bed_of_stranger|bed|start-one $instance|bed|bed: it belongs to user $stranger, not root"
  "others may write to the bed|plant_bed_open_to_all|bed|start-one $instance|bed|bed: others than its owner may write to it (mode 777)"
  "the bed's group may write to it|plant_bed_open_to_group|bed|start-one $instance|bed|bed: others than its owner may write to it (mode 775)"
  "a folder above the bed is another user's|plant_parent_of_stranger|up/bed|start-one $instance|up|up: it belongs to user $stranger, not root"
  "a folder above the bed is a link|plant_parent_link|up/bed|start-one $instance|target|up: it is a symbolic link"
  "the stop of a bed under another user's folder|plant_parent_of_stranger|up/bed|stop|up|up: it belongs to user $stranger, not root"
  "the instance folder is a link|plant_instance_link|bed|start-one $instance|target|bed/inst$instance: it is a symbolic link"
  "the instance folder is a link, stopping it|plant_instance_link|bed|stop-one $instance|target|bed/inst$instance: it is a symbolic link"
  "the instance folder is another user's|plant_instance_of_stranger|bed|start-one $instance|bed/inst$instance|bed/inst$instance: it belongs to user $stranger, not root"
  "the data folder is another user's|plant_data_of_stranger|bed|start-one $instance|bed/inst$instance/data|bed/inst$instance/data: it belongs to user $stranger, not firebird"
  "others may write to the data folder|plant_data_open_to_all|bed|start-one $instance|bed/inst$instance/data|bed/inst$instance/data: others than its owner may write to it (mode 777)"
  "the lock folder is a link|plant_lock_folder_link|bed|start-one $instance|target|bed/inst$instance/lock: it is a symbolic link"
  "the client folder is a link|plant_client_link|bed|start-one $instance|target|bed/client: it is a symbolic link"
  "a link planted as a lock file|plant_lock_file_link|bed|stop|target|"
  "links planted for an instance's files|plant_file_links|bed|start-one $instance|target|"
)

n=0
for row in "${cases[@]}"; do
  IFS='|' read -r case_name setup bed command watched expect <<<"$row"
  n=$((n + 1))
  c=$work/case$n
  mkdir -m 0755 "$c"
  if ! "$setup" "$c"; then
    fail "the setup failed"
    continue
  fi
  bed=$c/$bed
  [[ $watched == target ]] && watched=$target || watched=$c/$watched
  before=$(snapshot "$watched")
  # shellcheck disable=SC2086  # the command is words
  run_fbbed "$bed" $command >"$c.out" 2>"$c.err"
  status=$?
  if [[ -n $expect ]]; then
    line="fbbed: refusing $c/$expect"
    ((status != 0)) || fail "fbbed succeeded"
    grep -qxF -- "$line" "$c.err" || fail "expected the line '$line', got: $(cat "$c.err")"
    if [[ -n $(servers_under "$c") ]]; then
      fail "a server runs under $c"
      beds+=("$bed")
    fi
  else
    beds+=("$bed")
    ((status == 0)) || fail "fbbed failed: $(cat "$c.err")"
  fi
  [[ $(snapshot "$watched") == "$before" ]] || fail "$watched changed:
$(diff <(echo "$before") <(snapshot "$watched"))"
  if [[ $setup == plant_file_links ]]; then
    for f in inst$instance/firebird.conf inst$instance/databases.conf inst$instance/plugins.conf \
      inst$instance/firebird.pid inst$instance/server.out inst$instance/security3.fdb client/firebird.conf; do
      [[ -f $bed/$f && ! -L $bed/$f ]] || fail "$bed/$f is not a file of its own"
    done
    [[ $(readlink "$bed/inst$instance/plugins") != "$target" ]] || fail "the plugins link still points to $target"
    grep -qx "RemoteServicePort = $port" "$bed/client/firebird.conf" || fail "the client folder does not name port $port"
    [[ -n $(servers_under "$bed") ]] || fail "no server runs for $bed"
    run_fbbed "$bed" stop || fail "the bed could not be stopped"
  fi
done

# The folder above the bed is swapped for a link to another bed's place after fbbed checked
# it: fbbed waits for the bed's lock, which the test holds, until the swap is done. What it
# writes then goes into the folder it checked, nothing into the place the link leads to.
case_name="a folder above the bed swapped for a link after its check"
c=$work/swapped
mkdir -m 0755 "$c" "$c/up" "$c/up/bed" "$c/elsewhere" "$c/elsewhere/bed"
beds+=("$c/up.old/bed")
before=$(snapshot "$c/elsewhere")
exec {lock}<"$c/up/bed"
flock -x "$lock"
run_fbbed "$c/up/bed" start-one "$instance" >"$c.out" 2>"$c.err" {lock}<&- &
waiting=
for ((try = 0; try < 100; try++)); do
  # The bed's tool holds the bed folder open once it has checked the way to it.
  for p in $(pgrep -x "${QUORVANE_BED_TOOL##*/}"); do
    for f in /proc/"$p"/fd/*; do
      [[ $(readlink "$f") == "$c/up/bed" ]] && waiting=yes
    done
  done
  [[ -n $waiting ]] && break
  sleep 0.1
done
[[ -n $waiting ]] || fail "fbbed did not open the bed folder within 10 s"
mv "$c/up" "$c/up.old"
ln -s "$c/elsewhere" "$c/up"
exec {lock}<&-
wait $!
[[ $(snapshot "$c/elsewhere") == "$before" ]] || fail "fbbed wrote through the swapped folder:
$(diff <(echo "$before") <(snapshot "$c/elsewhere"))"
grep -qx "RemoteServicePort = $port" "$c/up.old/bed/client/firebird.conf" 2>/dev/null ||
  fail "the client folder was not written into the folder fbbed checked: $(cat "$c.err")"

# A port already taken on the instance's address, here by another bed's server, is refused.
case_name="the instance's address and port are taken"
c=$work/taken
mkdir -m 0755 "$c"
if plant_other_server "$c"; then
  run_fbbed "$c/bed" start-one "$instance" >"$c.out" 2>"$c.err" && fail "fbbed succeeded"
  line="fbbed: 127.0.0.$instance:$port is already in use by a process that is not instance $instance under $c/bed"
  line+=" (QUORVANE_BED_PORT chooses another port)"
  grep -qxF -- "$line" "$c.err" || fail "expected the line '$line', got: $(cat "$c.err")"
  if [[ -n $(servers_under "$c/bed") ]]; then
    fail "a server runs under $c/bed"
    beds+=("$c/bed")
  fi
  [[ -n $(servers_under "$c/other") ]] || fail "the other bed's server is gone"
else
  fail "the other bed's server did not start"
fi

if ((failures)); then
  echo "fbbed_safety_test: $failures failure(s)"
  exit 1
fi
echo "fbbed_safety_test: passed"
