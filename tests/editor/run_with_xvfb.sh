#!/usr/bin/env bash
# Runs one GUI test program under a private X server: starts Xvfb on a free
# display, creates the window-manager atoms JUCE expects (a bare server has
# none, and JUCE only looks them up), runs the program and stops the server
# it started, whatever the outcome. Usage: run_with_xvfb.sh PROGRAM [ARGS...]
set -u

if [ $# -eq 0 ]; then
    echo "usage: run_with_xvfb.sh PROGRAM [ARGS...]" >&2
    exit 2
fi

if ! command -v Xvfb >/dev/null || ! command -v xprop >/dev/null; then
    echo "run_with_xvfb: Xvfb and xprop are needed (packages xvfb, x11-utils)" >&2
    exit 1
fi

xvfb_pid=""
fifo_dir=""
child_pid=""
cleanup() {
    if [ -n "$child_pid" ]; then
        kill "$child_pid" 2>/dev/null
        wait "$child_pid" 2>/dev/null
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    [ -n "$fifo_dir" ] && rm -rf "$fifo_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Several GUI tests may start at once: Xvfb picks a free display itself and
# reports its number once it accepts connections.
fifo_dir=$(mktemp -d)
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset -nolisten tcp 3>"$fifo_dir/display" >/dev/null 2>&1 &
xvfb_pid=$!
display=""
if ! read -r -t 20 display <"$fifo_dir/display" || [ -z "$display" ]; then
    echo "run_with_xvfb: could not start an X server" >&2
    exit 1
fi

export DISPLAY=":${display}"
for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW WM_CHANGE_STATE WM_STATE \
    _NET_WM_PING _NET_WM_PID _NET_WM_NAME _NET_WM_ICON _NET_WM_WINDOW_TYPE \
    _NET_WM_WINDOW_TYPE_NORMAL _NET_WM_WINDOW_TYPE_DIALOG _NET_WM_WINDOW_TYPE_COMBO \
    _NET_WM_WINDOW_TYPE_TOOLTIP _NET_WM_WINDOW_TYPE_POPUP_MENU _NET_WM_STATE \
    _NET_WM_STATE_HIDDEN _NET_WM_STATE_SKIP_TASKBAR _NET_WM_STATE_ABOVE \
    _NET_WM_STATE_FULLSCREEN _MOTIF_WM_HINTS _NET_FRAME_EXTENTS _NET_WORKAREA \
    _NET_ACTIVE_WINDOW _NET_WM_ALLOWED_ACTIONS UTF8_STRING; do
    xprop -root -f PLOVAN_ATOM 32a -set PLOVAN_ATOM "$atom" || exit 1
done

# The program runs in the background so that a signal to this script is
# handled at once (stopping the program and the server), not after the
# program has finished by itself.
"$@" &
child_pid=$!
wait "$child_pid"
status=$?
child_pid=""
exit "$status"
