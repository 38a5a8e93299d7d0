#!/usr/bin/env bash
# Runs one GUI test program under a private X server: starts Xvfb on a free
# display, creates the window-manager atoms JUCE expects (a bare server has
# none, and JUCE only looks them up), runs the program and stops the server
# it started, whatever the outcome. With --window-manager openbox, icewm, i3
# or twm, that window manager runs on the server too, so focus and window
# sizes follow a desktop's rules (openbox and icewm stack windows, i3 tiles
# them, twm is an old manager that knows none of today's window properties).
# The program finds the manager's name in PLOVAN_WINDOW_MANAGER (empty
# without one). --screen WxH gives the server a screen of that size instead
# of 1280x1024.
# Usage: run_with_xvfb.sh [--window-manager openbox|icewm|i3|twm] [--screen WxH] PROGRAM [ARGS...]
set -u

window_manager=""
screen="1280x1024"
while [ $# -gt 0 ]; do
    case "$1" in
    --window-manager)
        window_manager="${2:-}"
        shift 2 || true
        case "$window_manager" in
        openbox | icewm | i3 | twm) ;;
        *)
            echo "run_with_xvfb: the window managers known here are openbox, icewm, i3 and twm" >&2
            exit 2
            ;;
        esac
        if ! command -v "$window_manager" >/dev/null; then
            echo "run_with_xvfb: $window_manager is needed (package openbox, icewm, i3-wm or twm)" >&2
            exit 1
        fi
        ;;
    --screen)
        screen="${2:-}"
        shift 2 || true
        if ! [[ "$screen" =~ ^[0-9]+x[0-9]+$ ]]; then
            echo "run_with_xvfb: --screen takes WIDTHxHEIGHT" >&2
            exit 2
        fi
        ;;
    *) break ;;
    esac
done

if [ $# -eq 0 ]; then
    echo "usage: run_with_xvfb.sh [--window-manager openbox|icewm|i3|twm] [--screen WxH] PROGRAM [ARGS...]" >&2
    exit 2
fi

if ! command -v Xvfb >/dev/null || ! command -v xprop >/dev/null; then
    echo "run_with_xvfb: Xvfb and xprop are needed (packages xvfb, x11-utils)" >&2
    exit 1
fi

xvfb_pid=""
wm_pid=""
fifo_dir=""
child_pid=""
cleanup() {
    if [ -n "$child_pid" ]; then
        kill "$child_pid" 2>/dev/null
        wait "$child_pid" 2>/dev/null
    fi
    if [ -n "$wm_pid" ]; then
        kill "$wm_pid" 2>/dev/null
        wait "$wm_pid" 2>/dev/null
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
Xvfb -displayfd 3 -screen 0 "${screen}x24" -noreset -nolisten tcp 3>"$fifo_dir/display" >/dev/null 2>&1 &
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

export PLOVAN_WINDOW_MANAGER="$window_manager"
if [ -n "$window_manager" ]; then
    case "$window_manager" in
    i3)
        # A configuration of its own: no bar, no first-run wizard.
        printf '# i3 config file (v4)\nfont pango:DejaVu Sans 8\n' >"$fifo_dir/i3.config"
        i3 -c "$fifo_dir/i3.config" >/dev/null 2>&1 &
        ;;
    icewm)
        # Its own settings folder, empty: the defaults, no taskbar.
        mkdir -p "$fifo_dir/icewm"
        printf 'ShowTaskBar=0\n' >"$fifo_dir/icewm/preferences"
        ICEWM_PRIVCFG="$fifo_dir/icewm" icewm >/dev/null 2>&1 &
        ;;
    twm)
        # Its usual settings, but windows go where they ask to be, not where
        # a click puts them.
        {
            printf 'UsePPosition "on"\nRandomPlacement\nNoGrabServer\n'
            cat /etc/X11/twm/system.twmrc 2>/dev/null
        } >"$fifo_dir/twmrc"
        twm -f "$fifo_dir/twmrc" >/dev/null 2>&1 &
        ;;
    *) openbox --sm-disable >/dev/null 2>&1 & ;;
    esac
    wm_pid=$!
    # Running once it names itself on the root window; twm, which never
    # does, once it has made its own windows there.
    running() {
        if [ "$window_manager" = "twm" ]; then
            xwininfo -root -children 2>/dev/null | grep -q "^ *[1-9][0-9]* child"
        else
            xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"
        fi
    }
    for _ in $(seq 100); do
        running && break
        sleep 0.1
    done
    if ! running; then
        echo "run_with_xvfb: $window_manager did not start" >&2
        exit 1
    fi
fi

# The program runs in the background so that a signal to this script is
# handled at once (stopping the program and the server), not after the
# program has finished by itself.
"$@" &
child_pid=$!
wait "$child_pid"
status=$?
child_pid=""
exit "$status"
