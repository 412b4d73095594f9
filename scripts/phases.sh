# Phase times of the long scripts (scripts/test, .ci/run), sourced by them.
#
#   phase NAME COMMAND...   runs COMMAND, notes NAME, its wall time, the processor time
#                           of what it ran (user + system) and how it ended
#   phase_table             prints the phases noted so far as a table
#
# Nested scripts share one list: the first script that sources this file makes it and
# exports KVD_PHASE_LOG, prints the table when it ends (also when it fails), and the
# scripts it starts add their phases to the same list. Phases that ran in the background
# are noted when they end, so the list is in the order the phases ended.

if [ -z "${KVD_PHASE_LOG:-}" ]; then
  KVD_PHASE_LOG=$(mktemp /tmp/kvd-phases.XXXXXX)
  export KVD_PHASE_LOG
  kvd_phase_owner=1
else
  kvd_phase_owner=0
fi

# Processor milliseconds used by this shell's finished children so far (in a variable:
# 'times' in a pipe or a command substitution would count a subshell's children).
kvd_children_cpu() {  # kvd_children_cpu VARIABLE
  local f=$KVD_PHASE_LOG.$BASHPID  # one per shell: background phases run at once
  times >"$f"  # second line: the children's user and system time, "XmY.YYYs XmY.YYYs"
  printf -v "$1" '%d' "$(awk 'NR == 2 { t = 0
      for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] }
      printf "%d", t * 1000 }' "$f")"
  rm -f "$f"
}

phase() {  # phase NAME COMMAND...
  local name=$1 start cpu_start cpu_end rc=0
  shift
  start=$(date +%s)
  kvd_children_cpu cpu_start
  "$@" || rc=$?
  kvd_children_cpu cpu_end
  printf '%s|%d|%d|%d\n' "$name" $(( $(date +%s) - start )) \
    $(( (cpu_end - cpu_start) / 1000 )) "$rc" >>"$KVD_PHASE_LOG"
  return $rc
}

phase_table() {
  [ -s "$KVD_PHASE_LOG" ] || return 0
  echo "== phase times (wall, processor user+system, min:s)"
  awk -F'|' '
    function ms(s) { return sprintf("%d:%02d", s / 60, s % 60) }
    { printf "  %-50s %7s %7s  %s\n", $1, ms($2), ms($3), ($4 == 0 ? "ok" : "FAILED (" $4 ")") }
  ' "$KVD_PHASE_LOG"
}

kvd_phase_end() {
  if [ "$kvd_phase_owner" = 1 ]; then
    phase_table
    rm -f "$KVD_PHASE_LOG"
  fi
}
