# Sourced by the GUI test scripts (bash): runs the script again under its
# own virtual X display, then points HOME and the XDG folders at a fresh
# folder, $home, which goes at exit (a script that sets its own EXIT trap
# removes it there).
if [ -z "${ORVO_UNDER_XVFB:-}" ]; then
    export ORVO_UNDER_XVFB=1
    exec xvfb-run -a -s "-screen 0 1600x1200x24" bash "$0" "$@"
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_DOCUMENTS_DIR="$home/Documents"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DOCUMENTS_DIR"
