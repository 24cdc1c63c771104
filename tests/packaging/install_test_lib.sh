# shellcheck shell=sh
# Sourced inside the booted Debian 12 machines (install_test_inside in the
# container, vm_test_inside in the virtual machine): reading the installed
# collector's store and waiting for its cycles.
data=/var/lib/ombrelaudit
db=$data/ombrel_audit.db
sql() { sqlite3 -cmd '.timeout 5000' "$db" "$1"; }
# wait_for SECONDS COMMAND...: true as soon as the command succeeds.
wait_for() {
  _limit=$1; shift
  _i=0
  while [ "$_i" -lt "$_limit" ]; do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 1; _i=$((_i + 1))
  done
  return 1
}
active() { systemctl is-active --quiet ombrel-svc.service; }
state_is() { [ "$(sql "SELECT value FROM service_state WHERE key = '$1'")" = "$2" ]; }
health_row() { sql "SELECT status || ' ' || details FROM system_health WHERE check_name = '$1'"; }
# unit_exposure: the overall exposure systemd-analyze security gives the
# collector's unit.
unit_exposure() {
  systemd-analyze security ombrel-svc.service --no-pager |
    sed -n 's/.*Overall exposure level for ombrel-svc.service: \([0-9.]*\).*/\1/p'
}
# at_most VALUE LIMIT: VALUE is a number no greater than LIMIT.
at_most() { awk -v v="$1" -v l="$2" 'BEGIN { exit !(v != "" && v + 0 <= l + 0) }'; }
