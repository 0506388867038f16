#!/usr/bin/env bash
# Runs a test program on a display of its own: a fresh Xvfb with openbox, on a private D-Bus
# session bus. Listing the tests needs neither. Everything started here is ended by its PID.
set -u
if [[ " $* " == *" --gtest_list_tests "* ]]; then
  exec "$@"
fi
if [[ -z "${TALLYFERN_DISPLAY_SESSION:-}" ]]; then
  export TALLYFERN_DISPLAY_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 1 600); do
  [[ -s "$dir/display" ]] && break
  sleep 0.05
done
export DISPLAY=":$(head -n1 "$dir/display")"
# Ready once it answers as an EWMH window manager; one that ended early is started again.
ready=0
for _ in 1 2 3; do
  openbox --sm-disable >>"$dir/openbox.log" 2>&1 &
  wm=$!
  for _ in $(seq 1 1200); do
    wmctrl -m >/dev/null 2>&1 && { ready=1; break; }
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.05
  done
  [[ $ready -eq 1 ]] && break
  kill "$wm" 2>/dev/null
  wait "$wm" 2>/dev/null
done
if [[ $ready -eq 0 ]]; then
  echo "with_display.sh: no window manager on display $DISPLAY; openbox said:" >&2
  cat "$dir/openbox.log" >&2
fi
export QT_QPA_PLATFORM=xcb
# Under the sanitizers, as for the whole program: the webview engine frees some objects with a
# sized delete of another type when a page closes, and it and the font library leave memory
# allocated at exit (tests/lsan.supp).
here=$(cd "$(dirname "$0")" && pwd)
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}new_delete_type_mismatch=0"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/../../lsan.supp"
"$@"
code=$?
kill "$wm" "$xvfb" 2>/dev/null
wait "$wm" "$xvfb" 2>/dev/null
rm -rf "$dir"
exit "$code"
