#!/bin/bash
# Every Debian package that provides a library the deliverables need
# (DT_NEEDED of the standalone program, the VST3 module and the page view
# helper), or a GStreamer plug-in they load at run time, has its section in
# licenses.txt ("Debian packages:" lines).
#   cover_dependencies.sh <licenses.txt> <binary>...
set -euo pipefail
licenses="$1"; shift

# The GStreamer plug-ins the link's WebRTC path loads (by element, not by
# DT_NEEDED): webrtcbin and what it pulls in, libnice's elements, core.
plugins=(libgstwebrtc.so libgstdtls.so libgstsrtp.so libgstsctp.so libgstnice.so libgstcoreelements.so libgstapp.so)
plugin_dir=/usr/lib/x86_64-linux-gnu/gstreamer-1.0

covered=$(grep '^Debian packages: ' "$licenses" | sed 's/^Debian packages: //; s/, /\n/g' | sort -u)

# The files whose package counts, each with the paths it may be known by
# (merged /usr, symbolic links); one dpkg query for all of them.
files=()
for binary in "$@"; do
    [ -f "$binary" ] || { echo "missing: $binary"; exit 1; }
    for library in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        path=$(ldconfig -p | grep -P "^\s\Q$library\E \(.*x86-64.*\) => " | head -1 | sed 's/.* => //')
        [ -n "$path" ] || { echo "not found: $library (needed by $binary)"; exit 1; }
        files+=("$path")
    done
done
for plugin in "${plugins[@]}"; do
    [ -f "$plugin_dir/$plugin" ] && files+=("$plugin_dir/$plugin")
done

candidates=()
for path in $(printf '%s\n' "${files[@]}" | sort -u); do
    candidates+=("$path" "/usr$path" "$(readlink -f "$path")")
done
owners=$(dpkg -S "${candidates[@]}" 2>/dev/null || true)

packages=()
for path in $(printf '%s\n' "${files[@]}" | sort -u); do
    package=""
    for candidate in "$path" "/usr$path" "$(readlink -f "$path")"; do
        package=$(awk -v f="$candidate" '{ split($0, a, ": "); if (a[2] == f) { sub(/:.*/, "", a[1]); print a[1]; exit } }' <<< "$owners")
        [ -n "$package" ] && break
    done
    [ -n "$package" ] || { echo "no package owns $path"; exit 1; }
    packages+=("$package")
done

missing=0
for package in $(printf '%s\n' "${packages[@]}" | sort -u); do
    if ! grep -qx "$package" <<< "$covered"; then
        echo "licenses.txt has no section for $package"
        missing=1
    fi
done
[ "$missing" = 0 ] && echo "licenses.txt covers $(printf '%s\n' "${packages[@]}" | sort -u | wc -l) packages"
exit "$missing"
