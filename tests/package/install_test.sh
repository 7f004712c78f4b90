#!/usr/bin/env bash
# The Debian package on this machine: installs it, shows that a first D-Bus call on a private
# session bus with the system's standard service directories starts /usr/bin/kinroll by
# activation and that kinrollctl answers, then purges it and shows that none of its files is
# left. Needs root (it installs into the system); every process it starts is ended by its pid.
# Usage: tests/package/install_test.sh kinroll_<version>_<arch>.deb
set -euo pipefail

deb=$(realpath "$1")
if [ "$(id -u)" -ne 0 ]; then
  echo "install_test: needs root: it installs $deb into this system (run it with sudo)" >&2
  exit 2
fi

fail() {
  echo "install_test: FAILED: $*" >&2
  exit 1
}
pass() { echo "install_test: ok: $*"; }

work=$(mktemp -d)
bus_pid=
# Every process below pid: what the bus activated runs under a babysitter process of its own.
descendants() {
  local child
  for child in $(pgrep -P "$1" || true); do
    echo "$child"
    descendants "$child"
  done
}
end_pids() {
  local pid
  [ $# -gt 0 ] || return 0
  kill "$@" 2>/dev/null || true
  for pid in "$@"; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
}
stop_all() {
  if [ -n "$bus_pid" ]; then
    # What the bus started (the daemon and any service it activated) ends before the bus.
    end_pids $(descendants "$bus_pid")
    kill "$bus_pid" 2>/dev/null || true
    wait "$bus_pid" 2>/dev/null || true
    bus_pid=
  fi
}
cleanup() {
  stop_all
  rm -rf "$work"
}
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q "$deb" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  fail "apt-get install $deb"
}
mapfile -t files < <(dpkg -L kinroll | while read -r path; do [ -d "$path" ] || echo "$path"; done)

expected=(
  /usr/bin/kinroll
  /usr/bin/kinrollctl
  /usr/share/dbus-1/services/org.quorvel.Contacts1.service
  /usr/lib/systemd/user/kinroll.service
  /usr/share/man/man1/kinroll.1.gz
  /usr/share/man/man1/kinrollctl.1.gz
  /usr/share/doc/kinroll/README.md.gz
  /usr/share/doc/kinroll/copyright
  /usr/share/bash-completion/completions/kinrollctl
  /usr/share/zsh/vendor-completions/_kinrollctl
  /usr/share/fish/vendor_completions.d/kinrollctl.fish
)
for path in "${expected[@]}"; do
  printf '%s\n' "${files[@]}" | grep -qx "$path" || fail "the package does not hold $path"
done
pass "the package holds ${expected[*]}"

# Enabled for every user's session, the way Debian's desktop services are.
wants=/etc/systemd/user/default.target.wants/kinroll.service
[ "$(readlink "$wants")" = /usr/lib/systemd/user/kinroll.service ] ||
  fail "$wants does not point at the installed unit"
pass "the user unit is enabled for every session"

version=$(dpkg-query -W -f='${Version}' kinroll)
[ "$(kinroll --version)" = "kinroll $version" ] || fail "kinroll --version: $(kinroll --version)"
[ "$(kinrollctl --version)" = "kinrollctl $version" ] ||
  fail "kinrollctl --version: $(kinrollctl --version)"
pass "both programs print version $version"

# A user of our own: a fresh home and XDG tree, and a session bus that finds services where
# the system's session buses do.
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 0700 "$XDG_RUNTIME_DIR"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_DATA_DIRS
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile >"$work/bus.log" 2>&1 &
bus_pid=$!
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
for _ in $(seq 100); do [ -S "$work/bus" ] && break; sleep 0.1; done
[ -S "$work/bus" ] || fail "the private bus did not start: $(cat "$work/bus.log")"

reply=$(busctl --user call org.quorvel.Contacts1 /org/quorvel/Contacts1 org.quorvel.Contacts1 \
  QueryContacts s "") || fail "the first call to org.quorvel.Contacts1 was not answered"
[ "$reply" = "a(uss) 0" ] || fail "QueryContacts answered: $reply"
daemon_pid=$(busctl --user call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus \
  GetConnectionUnixProcessID s org.quorvel.Contacts1 | awk '{print $2}')
[ "$(readlink "/proc/$daemon_pid/exe")" = /usr/bin/kinroll ] ||
  fail "org.quorvel.Contacts1 is owned by $(readlink "/proc/$daemon_pid/exe"), not /usr/bin/kinroll"
pass "the first call started /usr/bin/kinroll (pid $daemon_pid) by activation"

status=$(kinrollctl status --json) || fail "kinrollctl status: exit $?"
echo "$status" | grep -q '"running": true' || fail "kinrollctl status: $status"
echo "$status" | grep -q '"contacts": 0' || fail "kinrollctl status: $status"
pass "kinrollctl status answers: the daemon runs, 0 contacts"

end_pids "$daemon_pid"
stop_all

apt-get purge -y -q kinroll >"$work/purge.log" 2>&1 || {
  cat "$work/purge.log"
  fail "apt-get purge kinroll"
}
left=()
for path in "${files[@]}" "$wants"; do
  [ -e "$path" ] || [ -L "$path" ] && left+=("$path")
done
[ -e /var/lib/systemd/deb-systemd-user-helper-enabled/kinroll.service.dsh-also ] &&
  left+=(/var/lib/systemd/deb-systemd-user-helper-enabled/kinroll.service.dsh-also)
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
dpkg-query -W kinroll >/dev/null 2>&1 && fail "dpkg still knows kinroll after purge"
pass "purge left none of the package's ${#files[@]} files"
