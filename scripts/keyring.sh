# Shared by scripts/run.sh and scripts/with-keyring.sh (sourced, not run):
# a GNOME Keyring serving the Secret Service on the current D-Bus session.

# The pid that owns the Secret Service's name on the session bus, or nothing.
secrets_pid() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
    awk '/uint32/ { print $2 }' || true
}

# start_keyring STATE: starts gnome-keyring-daemon with its collection under
# STATE/data, unlocked with the password read from standard input (an empty
# one would make the daemon ask through a prompter window), and prints the
# daemon's pid once it owns the name (nothing after 10 s). The daemon's own
# complaints go to standard error.
start_keyring() {
  local state=$1 out pid=""
  mkdir -p -m 700 "$state/data" "$state/runtime"
  if ! out=$(XDG_DATA_HOME="$state/data" XDG_RUNTIME_DIR="$state/runtime" \
    gnome-keyring-daemon --unlock --components=secrets 2>&1); then
    echo "gnome-keyring-daemon did not start: $out" >&2
  fi
  # The daemon claims its bus name shortly after it forks.
  for _ in $(seq 100); do
    pid=$(secrets_pid)
    [ -n "$pid" ] && break
    sleep 0.1
  done
  echo "$pid"
}
