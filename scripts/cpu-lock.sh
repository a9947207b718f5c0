# Sourced by the scripts that build, test or measure: the machine's cores are
# shared, so such work runs one at a time under /tmp/tessvane-cpu.lock.
#   cpu_locked COMMAND...  runs the command holding the lock, waiting for it;
#                          when this process or one it was started from holds
#                          it already (`flock /tmp/tessvane-cpu.lock scripts/...`),
#                          runs it at once instead of waiting for itself
cpu_lock=/tmp/tessvane-cpu.lock

cpu_locked() {
  touch "$cpu_lock"
  local inode holders pid
  inode=$(stat -c %i "$cpu_lock")
  # /proc/locks: "1: FLOCK ADVISORY WRITE PID MAJOR:MINOR:INODE 0 EOF"
  holders=" $(awk -v inode="$inode" '{ n = split($6, id, ":"); if (id[n] == inode) print $5 }' \
    /proc/locks | tr '\n' ' ')"
  pid=$$
  while [ "${pid:-1}" -gt 1 ]; do
    if [[ "$holders" == *" $pid "* ]]; then
      "$@"
      return
    fi
    pid=$(awk '/^PPid:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
  done
  flock "$cpu_lock" "$@"
}
