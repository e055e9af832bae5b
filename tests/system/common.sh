# Shared by the booted-system suite's scripts (sourced): where the root file systems are kept and
# how a run ends that cannot boot a container.

cache_root=/var/cache/quorvane-linux-agent-tests

# Where nspawn cannot boot, the suite skips with one line saying why (exit 77; the reason is kept
# for the cases, which skip too). Under CI=true it must run, so this fails the run instead.
cannot_boot() {
  if [ "${CI:-}" = true ]; then
    echo "booted-system suite cannot run: $*" >&2
    exit 1
  fi
  printf '%s\n' "$*" > "$run/unavailable"
  echo "booted-system suite skipped: $*"
  exit 77
}

# Runs a command inside the booted container, in all its namespaces.
in_container() {
  nsenter -t "$(cat "$run/leader")" -a -- "$@"
}
