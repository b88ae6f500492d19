#!/usr/bin/env bash
# The Debian package as a store's IT person meets it: cpack builds it from the build tree
# (into a folder of its own), lintian finds no error in it, apt installs it, and then:
#   - the files, the quorvane user and /etc/quorvane are there with their owners and modes
#     (the folder and its INI files root's, readable by the group quorvane: 0750 and 0640),
#     the README and docs in /usr/share/doc/quorvane, the postinst's closing message names
#     the configuration check, the units pass `systemd-analyze verify`, `systemd-analyze
#     security` rates the service's exposure at 2.0 or lower, the service runs as a batch job
#     (Nice=, IOSchedulingClass=), and the timer is not enabled;
#   - an upgrade from the layout of earlier versions (the folder and files quorvane's, 0700
#     and 0600) keeps every file's contents and gives them the new owners and modes;
#     installing over itself keeps an edited INI file, recreates a deleted one from its
#     template, and writes through no link planted in the folder; the postinst refuses an
#     /etc/quorvane that is a link or belongs to another user, and an INI file that is a link
#     or has a second name, and changes nothing then;
#   - the installed agent, run as the unit runs it (user quorvane, the unit's environment,
#     nice level and disk priority, capability bounding set and no-new-privileges, CAP_NET_RAW
#     as its one ambient capability), reading the 0640 files through its group, moves a small
#     sample store from two terminals into the ERP database, and
#     its trace (strace) stays inside the unit's system call filter, socket families, memory
#     and writable folders; where net.ipv4.ping_group_range leaves out quorvane's group, the
#     same run without the capability ends at start-up with status 1; where systemd is the
#     running init, `systemctl start` runs the unit itself in its sandbox, and a run of it that
#     fails (its configuration folder not there) shows its lines in `journalctl -p err`; the installed
#     survey reads /etc/quorvane without QUORVANE_HOME or a folder, and says in one line that
#     a user outside the group quorvane cannot read it;
#   - apt remove keeps /etc/quorvane and the user; apt purge leaves nothing, also not the
#     timer link an operator's `systemctl enable` made, the timer's stamp or the agent's state
#     folder; a quorvane user or group that was there before the package survives its purge.
#
#   tests/scripts/package_test.sh BUILD_DIR
#
# Needs root (exits 77, skipped, otherwise) and the test servers of scripts/fbbed with its
# environment (`eval "$(scripts/fbbed env)"`: QUORVANE_BED, FIREBIRD, ...): it uses the front
# databases POS_LOC of instances 2 and 3. Exits 0 when every check holds, 1 at the first that
# fails. On any exit it purges the package and drops the sample databases it made.
set -uo pipefail
umask 022

build=$(cd "${1:?usage: package_test.sh BUILD_DIR}" && pwd) || exit 1
if ((EUID != 0)); then
  echo "package_test: needs root (it installs and purges a package); skipped"
  exit 77
fi

fail() {
  echo "package_test: FAILED: $*"
  exit 1
}
check() { echo "check: $*"; }

for variable in QUORVANE_BED FIREBIRD; do
  [[ -n ${!variable:-} ]] || fail "$variable is not set: run eval \"\$(scripts/fbbed env)\" with the test servers started"
done
# The test installs and purges the package: on a machine where it is in use it stops here
# rather than take an operator's configuration with it.
if dpkg-query -W -f='${Status}' quorvane 2>/dev/null | grep -qv 'not-installed' ||
  getent passwd quorvane >/dev/null || getent group quorvane >/dev/null ||
  [[ -e /etc/quorvane || -e /var/lib/quorvane || -e /var/lib/quorvane-package ]]; then
  fail "the quorvane package, user, group, /etc/quorvane or /var/lib/quorvane is already on this machine; if it is left over" \
    "from an earlier run of this test, remove it with 'apt-get purge quorvane' (and deluser/delgroup quorvane)"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qv-package-test.XXXXXX")
sanitizer_folder=
store_made=no
timer_link=/etc/systemd/system/timers.target.wants/quorvane.timer
timer_enabled=no
# Where the test moves /etc/quorvane aside, and whether it made a quorvane user or group of
# its own (the package found them there before it).
saved_folder=/etc/quorvane.package-test-saved
# A file of the agent's user that the test plants links to, on the file system of /etc (a
# second name needs one).
link_target=/etc/quorvane.package-test-target
accounts_made=no
# The timer's stamp of its last run and the agent's state folder, which the test leaves before
# the purge as systemd and the agent would, and whether the test made them.
stamp=/var/lib/systemd/timers/stamp-quorvane.timer
stamp_made=no
stamp_folder_made=no
state_made=no
sample_name=pkgtest
bed_data() { echo "$QUORVANE_BED/inst$1/data"; }
# The sample's databases: ERP and back on instance 1, the fronts on instances 2 and 3.
sample_databases=(
  "127.0.0.1:$(bed_data 1)/$sample_name-erp.fdb"
  "127.0.0.1:$(bed_data 1)/$sample_name-back.fdb"
  "127.0.0.2:$(bed_data 2)/POS_LOC.fdb"
  "127.0.0.3:$(bed_data 3)/POS_LOC.fdb"
)
cleanup() {
  local status=$?
  if dpkg-query -W -f='${Status}' quorvane 2>/dev/null | grep -qv 'not-installed'; then
    echo "package_test: cleanup: purging the package"
    apt-get purge -y -q -o DPkg::Lock::Timeout=120 quorvane >"$work/cleanup-purge.log" 2>&1 ||
      cat "$work/cleanup-purge.log"
  fi
  if [[ -e $saved_folder ]]; then
    rm -rf /etc/quorvane "$saved_folder"
  fi
  rm -f "$link_target"
  if [[ $accounts_made == yes ]]; then
    ! getent passwd quorvane >/dev/null || userdel quorvane
    ! getent group quorvane >/dev/null || groupdel quorvane
  fi
  if [[ $stamp_made == yes ]]; then
    rm -f "$stamp"
    [[ $stamp_folder_made == no ]] || rmdir "${stamp%/*}" 2>/dev/null
  fi
  [[ $state_made == no ]] || rm -rf /var/lib/quorvane
  if [[ $timer_enabled == yes && -L $timer_link ]]; then
    rm -f "$timer_link"
  fi
  if [[ $store_made == yes ]]; then
    local database
    for database in "${sample_databases[@]}"; do
      # The password travels in the environment, never on a command line.
      printf "CONNECT '%s';\nDROP DATABASE;\n" "$database" |
        ISC_USER=SYSDBA ISC_PASSWORD=${QUORVANE_BED_PASSWORD:-masterkey} isql-fb -q >/dev/null 2>&1 ||
        echo "package_test: cleanup: could not drop $database"
    done
  fi
  rm -rf "$work"
  [[ -z $sanitizer_folder ]] || rm -rf "$sanitizer_folder"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# --- The package ------------------------------------------------------------------------
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no CMAKE_PROJECT_VERSION in $build/CMakeCache.txt"
check "cpack builds quorvane_${version}_amd64.deb from $build"
(cd "$build" && cpack -G DEB -B "$work/package") >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  fail "cpack -G DEB failed"
}
deb=$work/package/quorvane_${version}_amd64.deb
[[ -f $deb ]] || fail "cpack made no $deb: $(ls "$work/package")"

check "lintian reports no error"
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
grep -v '^running with root privileges' "$work/lintian.log" | sed 's/^/  lintian: /'
! grep -q '^E:' "$work/lintian.log" || fail "lintian reports errors (the E: lines above)"

check "Depends: the Firebird client, Qt 6 base and adduser, no -dev package"
depends=$(dpkg-deb -f "$deb" Depends)
echo "  Depends: $depends"
depends_on() { [[ ", $depends," == *", $1 ("* || ", $depends," == *", $1,"* ]]; }
for package in libfbclient2 libqt6core6 libqt6gui6 libqt6widgets6 adduser; do
  depends_on "$package" || fail "Depends lacks $package"
done
[[ ! $depends =~ -dev([ ,]|$) ]] || fail "Depends names a -dev package"
# The unit's QT_QPA_PLATFORM=offscreen needs a plugin that no binary links: its package must
# be a dependency of its own.
offscreen=$(find /usr/lib/*/qt6/plugins/platforms -name libqoffscreen.so 2>/dev/null | head -n 1)
[[ -n $offscreen ]] || fail "no Qt 6 offscreen platform plugin on this machine"
plugin_package=$(dpkg-query -S "$offscreen" | cut -d: -f1)
depends_on "$plugin_package" ||
  fail "the offscreen plugin comes from $plugin_package, which Depends does not name"

# --- Install --------------------------------------------------------------------------
check "apt-get install ./$(basename "$deb")"
(cd "$work/package" && apt-get install -y -q -o DPkg::Lock::Timeout=120 "./$(basename "$deb")") \
  >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  fail "apt-get install failed"
}

# path owner group mode
expect_files() {
  local path owner group mode actual
  while read -r path owner group mode; do
    [[ -e $path ]] || fail "$path is missing"
    actual=$(stat -c '%U %G %a' "$path")
    [[ $actual == "$owner $group $mode" ]] || fail "$path is '$actual', expected '$owner $group $mode'"
    echo "  $path: $actual"
  done
}
inis=(host2pos.ini FormPosTran.ini login.ini connections.ini quorvane.ini)
check "installed files, owners and modes"
expect_files <<EOF
/usr/bin/quorvane root root 755
/usr/bin/quorvane-survey root root 755
/lib/systemd/system/quorvane.service root root 644
/lib/systemd/system/quorvane.timer root root 644
/usr/share/quorvane/quorvane-alerts.yml root root 644
/etc/quorvane root quorvane 750
$(for f in "${inis[@]}"; do echo "/etc/quorvane/$f root quorvane 640"; done)
EOF
for binary in /usr/bin/quorvane /usr/bin/quorvane-survey; do
  file -b "$binary" | grep -q ', stripped' || fail "$binary is not stripped: $(file -b "$binary")"
done
check "each INI file is its template"
for f in "${inis[@]}"; do
  cmp -s "/usr/share/quorvane/$f" "/etc/quorvane/$f" || fail "/etc/quorvane/$f differs from its template"
done
[[ -z $(find /etc/quorvane -mindepth 1 -name '.*') ]] || fail "temporary files left in /etc/quorvane"

check "the README and docs/*.md are in /usr/share/doc/quorvane, as in the source tree"
source_tree=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
[[ -f $source_tree/README.md ]] || fail "no source tree in $build/CMakeCache.txt"
for doc in "$source_tree/README.md" "$source_tree"/docs/*.md; do
  installed=/usr/share/doc/quorvane/${doc#"$source_tree"/}
  cmp -s "$doc" "$installed" || fail "$installed is missing or differs from $doc"
  [[ $(stat -c '%U %G %a' "$installed") == 'root root 644' ]] || fail "$installed is $(stat -c '%U %G %a' "$installed")"
done
echo "  $(find /usr/share/doc/quorvane -name '*.md' | wc -l) files"

check "the postinst's closing message names the check of the filled-in files"
grep -q 'quorvane-survey --check /etc/quorvane' "$work/install.log" ||
  fail "the install's output does not name quorvane-survey --check /etc/quorvane: $(grep '^quorvane' "$work/install.log")"

check "the quorvane.ini template names the metrics file, commented out; Suggests: prometheus-node-exporter"
grep -qx ';METRICS_FILE=/var/lib/quorvane/quorvane.prom' /etc/quorvane/quorvane.ini ||
  fail "quorvane.ini lacks the line ;METRICS_FILE=/var/lib/quorvane/quorvane.prom"
[[ $(dpkg-deb -f "$deb" Suggests) == *prometheus-node-exporter* ]] || fail "Suggests lacks prometheus-node-exporter"
if command -v promtool >/dev/null; then
  promtool check rules /usr/share/quorvane/quorvane-alerts.yml >"$work/rules.log" 2>&1 || {
    cat "$work/rules.log"
    fail "promtool check rules refuses the installed quorvane-alerts.yml"
  }
fi

check "quorvane is a system user with its own group and no login shell"
IFS=: read -r _ _ uid gid _ home shell < <(getent passwd quorvane) || fail "no user quorvane"
qgid=$(getent group quorvane | cut -d: -f3)
[[ -n $qgid ]] || fail "no group quorvane"
echo "  uid $uid, gid $gid, home $home, shell $shell"
((uid > 0 && uid < 1000)) || fail "quorvane's uid $uid is not a system uid"
[[ $gid == "$qgid" ]] || fail "quorvane's primary group is $gid, not quorvane ($qgid)"
[[ $shell == /usr/sbin/nologin || $shell == /bin/false ]] || fail "quorvane has the login shell $shell"
[[ ! -e $home ]] || fail "quorvane's home $home exists"

check "the timer is not enabled"
[[ -z $(find /etc/systemd/system -name 'quorvane*' 2>/dev/null) ]] ||
  fail "the package enabled a unit: $(find /etc/systemd/system -name 'quorvane*')"

if command -v systemd-analyze >/dev/null; then
  # verify loads the units into a manager of its own, so it needs no running systemd; any
  # line it prints (an unknown key, a bad value) counts as a failure.
  check "systemd-analyze verify quorvane.service quorvane.timer"
  SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no \
    /lib/systemd/system/quorvane.service /lib/systemd/system/quorvane.timer >"$work/verify.log" 2>&1
  verified=$?
  sed 's/^/  /' "$work/verify.log"
  if ((verified != 0)) || [[ -s $work/verify.log ]]; then
    fail "systemd-analyze verify complains about the units"
  fi
  # The unit's sandbox as systemd rates it: 0 is locked down, 10 is open.
  check "systemd-analyze security rates the service's exposure at 2.0 or lower"
  systemd-analyze security --offline=true /lib/systemd/system/quorvane.service >"$work/security.log" 2>&1
  exposure=$(sed -n 's/.*Overall exposure level for quorvane\.service: \([0-9][0-9.]*\).*/\1/p' "$work/security.log")
  [[ -n $exposure ]] || {
    sed 's/^/  /' "$work/security.log"
    fail "systemd-analyze security printed no overall exposure level"
  }
  echo "  exposure $exposure"
  if ! awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }'; then
    grep '✗' "$work/security.log" | sed 's/^/  /'
    fail "the service's exposure is $exposure, above 2.0"
  fi
else
  echo "skip: no systemd-analyze on this machine; the units are not verified and their exposure is not rated"
fi

# The unit as systemd runs it: its user, its Environment= lines and nothing else, its
# ExecStart, its capabilities; the bed's client folder and a short tick added.
unit=/lib/systemd/system/quorvane.service
unit_value() { sed -n "s/^$1=//p" "$unit"; }
mapfile -t unit_environment < <(unit_value Environment)
# The run's sanitizer settings reach the installed programs too: a sanitized build would report
# the client library's own allocations (its conversion tables) without the run's suppressions.
# The suppressions go to a folder of their own (the work folder is root's alone) that the
# unit's user may read.
if [[ -n ${ASAN_OPTIONS:-} ]]; then
  unit_environment+=("ASAN_OPTIONS=$ASAN_OPTIONS")
fi
if [[ -n ${LSAN_OPTIONS:-} ]]; then
  lsan_options=$LSAN_OPTIONS
  if [[ $lsan_options =~ (^|:)suppressions=([^:]+) ]]; then
    sanitizer_folder=$(mktemp -d "${TMPDIR:-/tmp}/qv-package-sanitizer.XXXXXX")
    chmod 0755 "$sanitizer_folder"
    install -m 0644 "${BASH_REMATCH[2]}" "$sanitizer_folder/lsan.supp"
    lsan_options=${lsan_options/suppressions=${BASH_REMATCH[2]}/suppressions=$sanitizer_folder/lsan.supp}
  fi
  unit_environment+=("LSAN_OPTIONS=$lsan_options")
fi
exec_start=$(unit_value ExecStart)
user=$(unit_value User)
[[ $user == quorvane && $(unit_value Group) == quorvane ]] || fail "the unit does not run as quorvane:quorvane"
[[ $(unit_value AmbientCapabilities) == CAP_NET_RAW && $(unit_value CapabilityBoundingSet) == CAP_NET_RAW ]] ||
  fail "the unit's capabilities are not CAP_NET_RAW alone"
[[ $(unit_value NoNewPrivileges) == yes ]] || fail "the unit lacks NoNewPrivileges=yes"
# A batch job: a nice level above 0, and the idle disk class or a low best-effort priority.
nice_level=$(unit_value Nice)
io_class=$(unit_value IOSchedulingClass)
io_priority=$(unit_value IOSchedulingPriority)
if [[ ! $nice_level =~ ^[0-9]+$ ]] || ((nice_level < 5 || nice_level > 19)); then
  fail "the unit's Nice= is '$nice_level', not a batch job's (5 to 19)"
fi
[[ $io_class == idle || ($io_class == best-effort && $io_priority =~ ^[4-7]$) ]] ||
  fail "the unit's disk priority is '$io_class' '$io_priority', not idle or best-effort 4 to 7"
io_nice=(-c 3)
[[ $io_class == idle ]] || io_nice=(-c 2 -n "$io_priority")
runtime=$(unit_value RuntimeDirectory)
runtime_mode=$(unit_value RuntimeDirectoryMode)
[[ -n $runtime && -n $runtime_mode ]] || fail "the unit names no RuntimeDirectory with its mode"
[[ ! -e /tmp/runtime-$user ]] && qt_fallback_was_there=no || qt_fallback_was_there=yes
# run_unit CAPS OUT ERR [ARGS...]: CAPS is "+net_raw" (as the unit) or "" (no capability).
# The runtime folder is made and removed around the run, as systemd does. With trace_to set,
# strace -f records the run's system calls in that file.
trace_to=
run_unit() {
  local caps=$1 out=$2 err=$3 status
  shift 3
  local raise=() tracer=() traced=()
  [[ -n $caps ]] && raise=(--inh-caps="$caps" --ambient-caps="$caps")
  if [[ -n $trace_to ]]; then
    tracer=(strace -f -qq -o "$trace_to")
    # The leak check stops the process's threads with ptrace, which a traced process cannot
    # take: a sanitized build's traced run leaves it out (the untraced runs still check).
    [[ -n ${ASAN_OPTIONS:-} ]] && traced=("ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0")
  fi
  install -d -o "$user" -g "$user" -m "$runtime_mode" "/run/$runtime"
  timeout -k 10 300 "${tracer[@]}" nice -n "$nice_level" ionice "${io_nice[@]}" \
    setpriv --reuid="$user" --regid="$user" --init-groups "${raise[@]}" \
    --bounding-set=-all,+net_raw --no-new-privs \
    env -i "${unit_environment[@]}" "${traced[@]}" QUORVANE_TICK_MS=200 FIREBIRD="$FIREBIRD" "$@" >"$out" 2>"$err"
  status=$?
  rm -rf "/run/${runtime:?}"
  return "$status"
}

# The agent reads its folder (flock) and opens its echo socket, both of which say on standard
# error when they fail, and then stops at the ERP database the templates leave unnamed: its
# only line on standard error says so.
check "a fresh install ends at start-up with status 1: connections.ini names no ERP database yet"
run_unit +net_raw "$work/fresh.out" "$work/fresh.err" "$exec_start"
status=$?
grep -v '^qt\.\|^QStandardPaths' "$work/fresh.err" | sed 's/^/  stderr: /' | head -n 5
((status == 1)) || fail "the agent on the templates ended with status $status, expected 1"
grep -q '^quorvane: start-up ended: the terminal roster cannot be read' "$work/fresh.err" ||
  fail "the agent on the templates does not say that it could not read the ERP database"
[[ $(grep -c '^quorvane: ' "$work/fresh.err") == 1 ]] ||
  fail "the agent on the templates failed before it reached the ERP database"

# --- An upgrade from the old layout ---------------------------------------------------------
# Earlier versions gave the folder and its files to the agent's user (0700, 0600), so the
# agent could change its own passwords and connections. An upgrade keeps what the files hold
# and gives them to root, readable by the group quorvane.
check "an upgrade from the old layout (quorvane's, 0700 and 0600) keeps the contents and moves them to root:quorvane, 0750 and 0640"
old_value="Password=edited-by-package-test-$$"
sed -i "s/^Password=.*/$old_value/" /etc/quorvane/connections.ini
grep -qxF "$old_value" /etc/quorvane/connections.ini || fail "the test could not edit connections.ini"
chown quorvane:quorvane /etc/quorvane /etc/quorvane/*.ini
chmod 0700 /etc/quorvane
chmod 0600 /etc/quorvane/*.ini
contents=$(cd /etc/quorvane && md5sum "${inis[@]}")
dpkg -i "$deb" >"$work/upgrade.log" 2>&1 || {
  cat "$work/upgrade.log"
  fail "dpkg -i over the old layout failed"
}
expect_files <<EOF
/etc/quorvane root quorvane 750
$(for f in "${inis[@]}"; do echo "/etc/quorvane/$f root quorvane 640"; done)
EOF
[[ $(cd /etc/quorvane && md5sum "${inis[@]}") == "$contents" ]] || fail "the upgrade changed what the files hold"
grep -qxF "$old_value" /etc/quorvane/connections.ini || fail "the upgrade lost the edited value"
[[ -z $(find /etc/quorvane -mindepth 1 -name '.*') ]] || fail "temporary files left in /etc/quorvane"
cp /usr/share/quorvane/connections.ini /etc/quorvane/connections.ini

# --- Install over itself ----------------------------------------------------------------
marker="; edited by package_test $$"
echo "$marker" >>/etc/quorvane/login.ini
rm /etc/quorvane/quorvane.ini
# A link planted where the postinst copies a template first: nothing may be written through it.
printf 'untouched\n' >"$work/victim"
ln -s "$work/victim" /etc/quorvane/.quorvane.ini.new
check "dpkg -i over itself keeps an edited file and recreates a deleted one"
dpkg -i "$deb" >"$work/reinstall.log" 2>&1 || {
  cat "$work/reinstall.log"
  fail "dpkg -i over the installed package failed"
}
grep -qxF "$marker" /etc/quorvane/login.ini || fail "the upgrade overwrote /etc/quorvane/login.ini"
[[ $(cat "$work/victim") == untouched ]] || fail "the postinst wrote through a link planted in /etc/quorvane"
[[ -f /etc/quorvane/quorvane.ini && ! -L /etc/quorvane/quorvane.ini ]] || fail "quorvane.ini was not recreated as a file"
cmp -s /usr/share/quorvane/quorvane.ini /etc/quorvane/quorvane.ini || fail "the recreated quorvane.ini is not its template"
expect_files <<EOF
/etc/quorvane root quorvane 750
/etc/quorvane/login.ini root quorvane 640
/etc/quorvane/quorvane.ini root quorvane 640
EOF

# --- A configuration folder the postinst must not write in -------------------------------
# Each case puts something else where /etc/quorvane stands and configures the package again:
# the postinst fails, says what is wrong with /etc/quorvane, and writes nowhere. The real
# folder waits beside it and comes back after each case.
elsewhere=$work/elsewhere
# case name | how /etc/quorvane is put in place ($elsewhere is an empty folder of root's)
while IFS='|' read -r name setup; do
  check "the postinst refuses /etc/quorvane as $name and writes nowhere"
  mv /etc/quorvane "$saved_folder"
  mkdir -m 0755 "$elsewhere"
  eval "$setup"
  /var/lib/dpkg/info/quorvane.postinst configure >"$work/refuse.out" 2>"$work/refuse.err"
  status=$?
  sed 's/^/  stderr: /' "$work/refuse.err"
  written=$(find "$elsewhere" /etc/quorvane/ -mindepth 1 2>/dev/null)
  rm -rf /etc/quorvane "$elsewhere"
  mv "$saved_folder" /etc/quorvane
  ((status != 0)) || fail "the postinst accepted /etc/quorvane as $name"
  [[ -z $written ]] || fail "the postinst wrote in /etc/quorvane as $name: $written"
  grep -q '/etc/quorvane' "$work/refuse.err" || fail "the postinst does not say what is wrong with /etc/quorvane as $name"
done <<'EOF'
a link to a folder of root's|ln -s "$elsewhere" /etc/quorvane
a link to a folder of quorvane's|chown quorvane:quorvane "$elsewhere"; ln -s "$elsewhere" /etc/quorvane
a folder of another user's|chown nobody:nogroup "$elsewhere"; mv "$elsewhere" /etc/quorvane; mkdir "$elsewhere"
EOF

# An INI file that is not a file of its own: the postinst fails, names it, and changes neither
# the other files nor what a link or second name leads to (a file the agent's user may write,
# which would stay so). The real file waits beside the folder and comes back after each case.
# case name | how /etc/quorvane/login.ini is put in place
while IFS='|' read -r name setup; do
  check "the postinst refuses login.ini as $name and changes nothing"
  mv /etc/quorvane/login.ini "$work/login.ini.saved"
  install -o quorvane -g quorvane -m 0600 /dev/null "$link_target"
  eval "$setup"
  before=$(stat -c '%U %G %a %h' "$link_target"; cd /etc/quorvane && stat -c '%n %U %G %a' . "${inis[@]}")
  /var/lib/dpkg/info/quorvane.postinst configure >"$work/refuse.out" 2>"$work/refuse.err"
  status=$?
  sed 's/^/  stderr: /' "$work/refuse.err"
  after=$(stat -c '%U %G %a %h' "$link_target"; cd /etc/quorvane && stat -c '%n %U %G %a' . "${inis[@]}")
  rm -rf /etc/quorvane/login.ini "$link_target"
  mv "$work/login.ini.saved" /etc/quorvane/login.ini
  ((status != 0)) || fail "the postinst accepted login.ini as $name"
  [[ $after == "$before" ]] || fail "the postinst changed owners or modes with login.ini as $name: $before -> $after"
  grep -q '/etc/quorvane/login.ini' "$work/refuse.err" || fail "the postinst does not name /etc/quorvane/login.ini as $name"
done <<'EOF'
a link to a file of quorvane's|ln -s "$link_target" /etc/quorvane/login.ini
a second name of a file of quorvane's|ln "$link_target" /etc/quorvane/login.ini
a folder|mkdir -m 0700 /etc/quorvane/login.ini
EOF

# --- A run of the installed agent -----------------------------------------------------
check "a sample store of two terminals, its INI files in /etc/quorvane"
terminals=2 sales=3 lines=2
"$build/tools/quorvane-sample" --name "$sample_name" --terminals $terminals --sales $sales --lines $lines --run-state 0 \
  --out "$work/store" >"$work/sample.log" 2>&1 || {
  store_made=yes
  cat "$work/sample.log"
  fail "quorvane-sample failed"
}
store_made=yes
for f in host2pos.ini FormPosTran.ini login.ini connections.ini; do
  install -o root -g quorvane -m 0640 "$work/store/$f" "/etc/quorvane/$f"
done

# The ERP tables' row counts as quorvane-survey prints them for the configuration.
erp_counts() {
  run_unit "" "$1" "$1.err" /usr/bin/quorvane-survey --only erp ||
    {
      cat "$1" "$1.err"
      fail "quorvane-survey --only erp failed"
    }
}
erp_counts "$work/erp-before"

read -r group_low group_high </proc/sys/net/ipv4/ping_group_range
if ((qgid < group_low || qgid > group_high)); then
  check "without CAP_NET_RAW (ping_group_range $group_low..$group_high leaves out gid $qgid) the agent ends with status 1"
  run_unit "" "$work/nocap.out" "$work/nocap.err" "$exec_start"
  status=$?
  grep -v '^qt\.\|^QStandardPaths' "$work/nocap.err" | sed 's/^/  stderr: /' | head -n 5
  ((status == 1)) || fail "the run without the capability ended with status $status, expected 1"
  grep -q 'cannot open an ICMP socket' "$work/nocap.err" || fail "the run without the capability does not say it cannot open an ICMP socket"
  erp_counts "$work/erp-nocap"
  cmp -s "$work/erp-before" "$work/erp-nocap" || fail "the run without the capability changed the ERP database"
else
  echo "note: ping_group_range $group_low..$group_high includes quorvane's gid $qgid: the datagram ICMP" \
    "socket is allowed anyway, so the capability is not what lets the probe through here"
fi

check "the installed agent, run as the unit runs it, moves the sales"
# setpriv applies the unit's user, capabilities and environment but none of its sandbox:
# strace records the run, and the sandbox check below holds it against the unit's filters.
command -v strace >/dev/null && trace_to=$work/run.trace
run_unit +net_raw "$work/run.out" "$work/run.err" "$exec_start"
status=$?
trace_to=
summary=$(grep '^summary: ' "$work/run.out")
echo "  $summary"
if ((status != 0)); then
  sed 's/^/  stdout: /' "$work/run.out" | tail -n 20
  sed 's/^/  stderr: /' "$work/run.err" | tail -n 20
  fail "the agent ended with status $status"
fi
[[ $summary == 'summary: terminals 2 reached, 0 unreachable, 0 failed;'*'; exit status 0' ]] ||
  fail "unexpected summary line: '$summary'"
[[ $summary == *"; sales $((terminals * sales)) posted, 0 failed, 0 skipped;"* ]] ||
  fail "the summary does not post the $((terminals * sales)) sales: '$summary'"
erp_counts "$work/erp-after"
# The tables the run changed, with their counts before and after.
awk 'NR == FNR { before[$1] = $2; next } NF == 2 && before[$1] != $2 { print "  " $1 " " before[$1] " -> " $2 }' \
  "$work/erp-before" "$work/erp-after"
# The ERP's sales headers and lines: every sale of both terminals once, each with its lines.
while read -r table expected; do
  before=$(awk -v t="$table" '$1 == t { print $2 }' "$work/erp-before")
  after=$(awk -v t="$table" '$1 == t { print $2 }' "$work/erp-after")
  [[ -n $before && -n $after ]] || fail "quorvane-survey shows no ERP table $table"
  ((after - before == expected)) || fail "the ERP table $table went from $before to $after rows, expected $expected more"
done <<EOF
POS_MASTER $((terminals * sales))
POS_SUB $((terminals * sales * lines))
EOF

check "the installed quorvane-survey --pending, run as the agent's user, reads every database and sees the sales moved"
run_unit "" "$work/pending.json" "$work/pending.err" /usr/bin/quorvane-survey --pending --json ||
  {
    cat "$work/pending.json" "$work/pending.err"
    fail "quorvane-survey --pending --json failed"
  }
report=$(<"$work/pending.json")
[[ $report == *'"complete":true'* ]] || fail "quorvane-survey --pending tells an incomplete report: $report"
reachable=$(grep -o '"reachable":true' <<<"$report" | wc -l)
((reachable == 4)) || fail "quorvane-survey --pending reached $reachable of 4 databases (2 fronts, back, ERP): $report"
fronts=${report#*\"terminals\":[}
fronts=${fronts%%\],\"back\":*}
! grep -q '"rows":[1-9]' <<<"$fronts" || fail "quorvane-survey --pending shows front rows still waiting: $fronts"
[[ $report == *'"POS_MAIN":{"waiting":{"rows":0,"oldest":null},"held":{"rows":0,"oldest":null}'* ]] ||
  fail "quorvane-survey --pending shows back sales still waiting: $report"

# The installed programs know themselves as installed: without QUORVANE_HOME or a folder they
# read /etc/quorvane, through the group quorvane; a user outside it is told so in one line.
sanitizer_environment=()
for entry in "${unit_environment[@]}"; do
  [[ $entry != [AL]SAN_OPTIONS=* ]] || sanitizer_environment+=("$entry")
done
check "the installed quorvane-survey, without QUORVANE_HOME or a folder, reads /etc/quorvane"
setpriv --reuid=quorvane --regid=quorvane --init-groups env -i "${sanitizer_environment[@]}" FIREBIRD="$FIREBIRD" \
  /usr/bin/quorvane-survey --pending --json >"$work/default.json" 2>"$work/default.err" ||
  {
    cat "$work/default.json" "$work/default.err"
    fail "quorvane-survey --pending --json without a folder failed"
  }
grep -q '"configuration":"/etc/quorvane","complete":true' "$work/default.json" ||
  fail "quorvane-survey without a folder did not read /etc/quorvane whole: $(<"$work/default.json")"
check "a user outside the group quorvane is told in one line that /etc/quorvane cannot be read"
setpriv --reuid=nobody --regid=nogroup --clear-groups env -i "${sanitizer_environment[@]}" /usr/bin/quorvane-survey \
  --pending >"$work/nobody.out" 2>"$work/nobody.err"
status=$?
sed 's/^/  stderr: /' "$work/nobody.err"
((status == 2)) || fail "quorvane-survey as nobody ended with status $status, expected 2"
[[ ! -s $work/nobody.out && $(<"$work/nobody.err") == \
  'quorvane-survey: the configuration folder /etc/quorvane cannot be read: Permission denied' ]] ||
  fail "quorvane-survey as nobody does not say in one line that /etc/quorvane cannot be read"

# The run as the unit's sandbox would see it: every system call it made is one the unit's
# SystemCallFilter= lines allow, every socket of a family RestrictAddressFamilies= names, no
# memory both writable and executable (MemoryDenyWriteExecute=), and no file written outside
# the folders ProtectSystem=strict leaves writable (the runtime and state folders, the
# private /tmp, /dev). A call the filter refuses fails with EPERM under systemd; this finds
# it here, where systemd does not run the unit.
# syscalls_of ENTRY...: the system calls of SystemCallFilter= entries, their groups expanded.
syscalls_of() {
  systemd-analyze syscall-filter 2>/dev/null | awk -v want="$*" '
    function expand(name, list, n, i) {
      if (name !~ /^@/) { print name; return }
      n = split(members[name], list, " ")
      for (i = 1; i <= n; i++) expand(list[i])
    }
    /^@/ { group = $1; next }
    /^[^ ]/ || /^$/ { group = ""; next }
    group != "" && $1 !~ /^#/ { members[group] = members[group] " " $1 }
    END { n = split(want, w, " "); for (i = 1; i <= n; i++) expand(w[i]) }' | sort -u
}
if [[ -f $work/run.trace ]] && command -v systemd-analyze >/dev/null; then
  check "the run stays inside the unit's sandbox: system calls, socket families, memory, writes"
  # What the agent did from its own execve on (setpriv's calls before it are not the unit's).
  awk 'started { print; next } /execve\("\/usr\/bin\/quorvane",.* = 0$/ { started = 1 }' \
    "$work/run.trace" >"$work/agent.trace"
  [[ -s $work/agent.trace ]] || fail "the trace shows no execve of /usr/bin/quorvane"
  : >"$work/allow"
  : >"$work/deny"
  while read -r filter; do
    # shellcheck disable=SC2086 # one word per entry
    if [[ $filter == '~'* ]]; then syscalls_of ${filter#\~} >>"$work/deny"; else syscalls_of $filter >>"$work/allow"; fi
  done < <(unit_value SystemCallFilter)
  [[ -s $work/allow ]] || fail "the unit names no system calls to allow"
  sed -n 's/^[0-9]\+ \+\([a-z0-9_]\+\)(.*/\1/p' "$work/agent.trace" | sort -u >"$work/used"
  outside=$(comm -23 "$work/used" <(comm -23 <(sort -u "$work/allow") <(sort -u "$work/deny")) | tr '\n' ' ')
  [[ -z $outside ]] || fail "the run makes system calls the unit's SystemCallFilter= refuses: $outside"
  read -r -a families <<<"$(unit_value RestrictAddressFamilies)"
  mapfile -t used_families < <(grep -o ' socket\(pair\)\?(AF_[A-Z0-9]*' "$work/agent.trace" | sed 's/.*(//' | sort -u)
  echo "  socket families: ${used_families[*]}"
  for family in "${used_families[@]}"; do
    [[ " ${families[*]} " == *" $family "* ]] || fail "the run opens an $family socket, which RestrictAddressFamilies= refuses"
  done
  if [[ $(unit_value MemoryDenyWriteExecute) == yes ]]; then
    wx=$(grep -E ' (mmap|mprotect|pkey_mprotect)\(.*PROT_[A-Z|]*EXEC' "$work/agent.trace" |
      grep -E 'mprotect|PROT_WRITE' | head -n 3)
    [[ -z $wx ]] || fail "the run maps memory writable and executable, which MemoryDenyWriteExecute= refuses: $wx"
  fi
  # Successful opens for writing and changes to names, by path.
  written=$(grep -E ' (open|openat|creat)\(.*(O_WRONLY|O_RDWR|O_CREAT).*\) = [0-9]+$| (mkdir|mkdirat|unlink|unlinkat|rename|renameat|renameat2|link|linkat|symlink|symlinkat|truncate)\(.* = 0$' \
    "$work/agent.trace" | grep -o '"[^"]*"' | tr -d '"' |
    grep -Ev "^(/run/$runtime|/var/lib/quorvane|/tmp|/var/tmp|/dev)(/|$)" | sort -u | tr '\n' ' ')
  [[ -z $written ]] || fail "the run writes outside the folders the unit leaves writable: $written"
elif ! command -v strace >/dev/null; then
  echo "skip: no strace on this machine; the run is not held against the unit's sandbox"
fi

[[ $qt_fallback_was_there == yes || ! -e /tmp/runtime-$user ]] ||
  fail "the runs left Qt's fallback runtime folder /tmp/runtime-$user: the unit's runtime folder was not used"

# --- The unit started by systemd ------------------------------------------------------------
# Only systemd applies the sandbox. Where it is the running init, the unit itself runs once
# against the sample store (its sales are moved by now, so the run reaches both terminals and
# posts nothing new); a drop-in of the test adds the bed's client folder (bound into the
# unit's view, as its private /tmp hides it) and a short tick.
if [[ -d /run/systemd/system ]]; then
  check "systemctl start quorvane.service: the unit in its sandbox runs to its end"
  dropin=/run/systemd/system/quorvane.service.d
  mkdir -p "$dropin"
  printf '[Service]\nEnvironment=FIREBIRD=%s QUORVANE_TICK_MS=200\nBindReadOnlyPaths=%s\n' "$FIREBIRD" "$FIREBIRD" \
    >"$dropin/package-test.conf"
  systemctl daemon-reload
  timeout -k 10 300 systemctl start quorvane.service
  started=$?
  result=$(systemctl show -P Result quorvane.service)
  main_status=$(systemctl show -P ExecMainStatus quorvane.service)
  invocation=$(systemctl show -P InvocationID quorvane.service)
  journalctl -q -o cat _SYSTEMD_INVOCATION_ID="$invocation" >"$work/systemd-run.log" 2>&1
  rm -rf "$dropin"
  systemctl daemon-reload
  summary=$(grep '^summary: ' "$work/systemd-run.log")
  echo "  $summary"
  if ((started != 0)) || [[ $result != success || $main_status != 0 ]]; then
    tail -n 20 "$work/systemd-run.log" | sed 's/^/  journal: /'
    fail "the unit ended with result $result, status $main_status"
  fi
  [[ $summary == 'summary: terminals 2 reached, 0 unreachable, 0 failed;'*'; exit status 0' ]] ||
    fail "unexpected summary line of the unit's run: '$summary'"
  [[ $(systemctl show -P Nice quorvane.service) == "$nice_level" ]] ||
    fail "systemd runs the unit at nice level $(systemctl show -P Nice quorvane.service), not $nice_level"

  # A run that fails writes its lines at error priority: journalctl -p err shows them. A
  # configuration folder that is not there ends the start with status 1.
  check "journalctl -p err shows the lines of a run that failed"
  mkdir -p "$dropin"
  printf '[Service]\nEnvironment=QUORVANE_HOME=/nonexistent/quorvane-package-test\n' >"$dropin/package-test.conf"
  systemctl daemon-reload
  timeout -k 10 120 systemctl start quorvane.service >/dev/null 2>&1
  failed_status=$(systemctl show -P ExecMainStatus quorvane.service)
  invocation=$(systemctl show -P InvocationID quorvane.service)
  errors=$(journalctl -q -o cat -p err _SYSTEMD_INVOCATION_ID="$invocation" 2>&1)
  rm -rf "$dropin"
  systemctl daemon-reload
  systemctl reset-failed quorvane.service >/dev/null 2>&1
  [[ $failed_status == 1 ]] || fail "the run without its configuration folder ended with status $failed_status, not 1"
  [[ $errors == *'quorvane: '*'/nonexistent/quorvane-package-test'* ]] ||
    fail "journalctl -p err shows no line of the failed run: '$errors'"
else
  echo "skip: systemd is not the running init here; the unit is not started (systemctl start) in its sandbox"
fi

# --- Remove, then purge ----------------------------------------------------------------
# An operator enables the timer as the README says; purge takes the link too.
timer_enabled=yes
if command -v systemctl >/dev/null; then
  systemctl enable quorvane.timer >/dev/null 2>&1 || fail "systemctl enable quorvane.timer failed"
else
  mkdir -p /etc/systemd/system/timers.target.wants
  ln -s /lib/systemd/system/quorvane.timer "$timer_link"
fi
[[ -L $timer_link ]] || fail "enabling the timer made no link"

check "apt-get remove keeps /etc/quorvane, its files and the user"
configuration=$(cd /etc/quorvane && stat -c '%n %U %G %a' . "${inis[@]}" && md5sum "${inis[@]}")
apt-get remove -y -q -o DPkg::Lock::Timeout=120 quorvane >"$work/remove.log" 2>&1 || {
  cat "$work/remove.log"
  fail "apt-get remove failed"
}
for path in /usr/bin/quorvane /usr/bin/quorvane-survey /lib/systemd/system/quorvane.service /lib/systemd/system/quorvane.timer; do
  [[ ! -e $path ]] || fail "$path is still there after remove"
done
[[ $(cd /etc/quorvane 2>/dev/null && stat -c '%n %U %G %a' . "${inis[@]}" && md5sum "${inis[@]}") == "$configuration" ]] ||
  fail "remove changed or took /etc/quorvane or its files"
getent passwd quorvane >/dev/null || fail "remove took the user quorvane"

# What systemd leaves once the timer and the service have run: the timer's stamp of its last
# run (Persistent=true) and the agent's state folder with its metrics.
[[ -d ${stamp%/*} ]] || stamp_folder_made=yes
mkdir -p "${stamp%/*}"
stamp_made=yes
touch "$stamp"
state_made=yes
install -d -o quorvane -g quorvane -m 0755 /var/lib/quorvane
install -o quorvane -g quorvane -m 0640 /dev/null /var/lib/quorvane/metrics
check "apt-get purge leaves nothing"
apt-get purge -y -q -o DPkg::Lock::Timeout=120 quorvane >"$work/purge.log" 2>&1 || {
  cat "$work/purge.log"
  fail "apt-get purge failed"
}
left=$(ls -d /usr/bin/quorvane* /etc/quorvane /lib/systemd/system/quorvane.* /usr/share/quorvane \
  /usr/share/doc/quorvane "$timer_link" "$stamp" /var/lib/quorvane /var/lib/quorvane-package 2>/dev/null)
[[ -z $left ]] || fail "left after purge: ${left//$'\n'/ }"
! getent passwd quorvane >/dev/null || fail "the user quorvane is left after purge"
! getent group quorvane >/dev/null || fail "the group quorvane is left after purge"
dpkg_state=$(dpkg-query -W -f='${Status}' quorvane 2>/dev/null)
[[ -z $dpkg_state || $dpkg_state == *not-installed ]] || fail "dpkg still knows quorvane: $dpkg_state"
listed=$(dpkg -l quorvane 2>/dev/null | grep ' quorvane ')
[[ -z $listed || $listed == un* ]] || fail "dpkg -l quorvane still lists it: $listed"

# --- Accounts the package found ----------------------------------------------------------
# A quorvane user or group that was there before the package is an operator's: purge keeps it
# and takes only what the package made.
# accounts there before | user after purge | group after purge
while IFS='|' read -r before user_after group_after; do
  check "purge after an install that found $before keeps the user: $user_after, the group: $group_after"
  accounts_made=yes
  addgroup --system --quiet quorvane
  if [[ $before == *user* ]]; then
    adduser --system --quiet --ingroup quorvane --no-create-home --home /nonexistent --shell /usr/sbin/nologin quorvane
  fi
  { dpkg -i "$deb" && dpkg --purge quorvane; } >"$work/accounts.log" 2>&1 || {
    cat "$work/accounts.log"
    fail "installing and purging the package failed"
  }
  getent passwd quorvane >/dev/null && user_left=yes || user_left=no
  getent group quorvane >/dev/null && group_left=yes || group_left=no
  ! getent passwd quorvane >/dev/null || userdel quorvane
  ! getent group quorvane >/dev/null || groupdel quorvane
  accounts_made=no
  [[ $user_left == "$user_after" ]] || fail "after the purge, the user quorvane is there: $user_left, expected $user_after"
  [[ $group_left == "$group_after" ]] || fail "after the purge, the group quorvane is there: $group_left, expected $group_after"
done <<'EOF'
the user and the group|yes|yes
the group alone|no|yes
EOF

echo "package_test: every check holds"
