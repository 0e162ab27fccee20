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
