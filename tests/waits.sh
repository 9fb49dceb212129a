# Waiting for events in the shell checks, with bounds generous enough for a machine whose every
# CPU is busy: each returns as soon as its event happens and pays its bound only when it never
# does. Sourced by the window and terminal checks (bash).

# The time in milliseconds, for the bounds.
now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }

# until_true SECONDS COMMAND...: runs COMMAND every tenth of a second until it succeeds, for at
# most SECONDS; succeeds if it did.
until_true() {
  local bound=$1 deadline
  shift
  deadline=$(($(now_ms) + bound * 1000))
  while :; do
    "$@" && return 0
    [ "$(now_ms)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# end_of PID [SECONDS]: waits for the background process PID to end, for at most SECONDS (30
# unless given), and sets `ended` to its exit status, or to "running" if it has not ended by then.
# Only the shell that started PID can read its status: call it there, never inside $( ... ),
# whose subshell would find no such child and give -1.
end_of() {
  local pid=$1 bound=${2:-30} deadline
  deadline=$(($(now_ms) + bound * 1000))
  # kill -0 still succeeds on a process that has ended but not yet been collected; this shell
  # collects its children as they end, so the loop sees the end a moment later.
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$(now_ms)" -ge "$deadline" ]; then
      ended=running
      return
    fi
    sleep 0.05
  done
  wait "$pid"
  ended=$?
}
