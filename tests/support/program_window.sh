# Sourced by the GUI test scripts (bash): wait_for_window PID waits up to
# 30 s for the program's window "Orvo" and sets $window; it returns 1, with
# a line saying why, when the program ends first or no window comes.
wait_for_window()
{
    window=""
    for _ in $(seq 1 300); do
        window=$(xdotool search --onlyvisible --name '^Orvo$' 2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && return 0
        kill -0 "$1" 2>/dev/null || { echo "program ended before showing a window"; return 1; }
        sleep 0.1
    done
    echo "no window appeared"
    return 1
}

# close_program_window PID: no window manager runs here, so focus $window and
# send the close shortcut, then fall back to the title bar's close button.
# Returns 0 once PID has ended, 1 when it still runs after both (5 s each).
close_program_window()
{
    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window" || true
    xdotool key --window "$window" alt+F4 || true
    for _ in $(seq 1 50); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    # The keys may have gone to the page.
    eval "$(xdotool getwindowgeometry --shell "$window" 2>/dev/null || true)"
    xdotool mousemove --window "$window" $((${WIDTH:-24} - 12)) 12 click 1 || true
    for _ in $(seq 1 50); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    return 1
}
