#!/usr/bin/env python3
"""Writes Resources/licenses.txt: every third-party part Orvo ships or loads,
with its copyright and licence as its Debian package's copyright file (or
its npm package's LICENSE) gives them.

    python3 tools/licenses/make_licenses.py [out file]

Run it after a part is added (and add the part to PARTS); the test
licenses.coverDependencies checks that every Debian package whose library
the deliverables need has its section. Licence texts that several parts
share (/usr/share/common-licenses) come once, at the end.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
COMMON = "/usr/share/common-licenses"

# title, Debian packages (the first one's copyright file is used; all are
# named), which file paragraphs to take ("*" and any others), npm package.
PARTS = [
    ("JUCE 7.0.5, with the VST3 SDK", ["juce-modules-source"], ["*", "modules/juce_core/*", "modules/juce_audio_processors/format_types/VST3_SDK/*",
                                                                  "modules/juce_audio_processors/format_types/VST3_SDK/base/*"], None),
    ("Boost 1.74 (Beast, Asio)", ["libboost1.74-dev"], ["*"], None),
    ("OpenSSL", ["libssl3"], ["*"], None),
    ("libcurl (GnuTLS flavour)", ["libcurl3-gnutls"], ["*"], None),
    ("GnuTLS", ["libgnutls30"], ["*"], None),
    ("FLAC", ["libflac12"], ["*"], None),
    ("Ogg", ["libogg0"], ["*"], None),
    ("Vorbis", ["libvorbis0a", "libvorbisenc2", "libvorbisfile3"], ["*"], None),
    ("FreeType", ["libfreetype6"], ["*"], None),
    ("ALSA library", ["libasound2"], ["*"], None),
    ("JACK", ["libjack-jackd2-0"], ["*"], None),
    ("FFmpeg (libavformat, libavcodec, libswscale, libswresample, libavutil)",
     ["libavcodec59", "libavformat59", "libswscale6", "libswresample4", "libavutil57"], ["*"], None),
    ("x264", ["libx264-164"], ["*"], None),
    ("GStreamer", ["libgstreamer1.0-0"], ["*"], None),
    ("GStreamer Base Plugins", ["libgstreamer-plugins-base1.0-0", "gstreamer1.0-plugins-base"], ["*"], None),
    ("GStreamer Bad Plugins (webrtcbin)", ["gstreamer1.0-plugins-bad", "libgstreamer-plugins-bad1.0-0"], ["*"], None),
    ("libnice, with its GStreamer elements", ["libnice10", "gstreamer1.0-nice"], ["*"], None),
    ("GLib", ["libglib2.0-0"], ["*"], None),
    ("WebKitGTK", ["libwebkit2gtk-4.1-0", "libjavascriptcoregtk-4.1-0"], ["*"], None),
    ("GTK 3", ["libgtk-3-0"], ["*"], None),
    ("zlib", ["zlib1g"], ["*"], None),
    ("libjpeg-turbo", ["libjpeg62-turbo"], ["*"], None),
    ("libpng", ["libpng16-16"], ["*"], None),
    ("The GNU C library", ["libc6"], ["*"], None),
    ("The GCC runtime libraries", ["libgcc-s1", "libstdc++6"], ["*"], None),
    ("Audiowide font (SIL Open Font License 1.1)", [], [], "@fontsource/audiowide"),
    ("Homemade Apple font (Apache License 2.0)", [], [], "@fontsource/homemade-apple"),
    ("uqr 0.1.3, the QR code encoder (MIT License)", [], [], "uqr"),
]

MAX_COPYRIGHT_LINES = 12
MAX_PLAIN = 24000  # an old-style copyright file longer than this is cut


def paragraphs(text):
    out, current = [], []
    for line in text.splitlines():
        if line.strip() == "":
            if current:
                out.append(current)
                current = []
        else:
            current.append(line)
    if current:
        out.append(current)
    return out


def fields(paragraph):
    result, key = {}, None
    for line in paragraph:
        if line[:1] in (" ", "\t") and key:
            result[key].append(line[1:] if line[1:].strip() != "." else "")
        elif ":" in line:
            key, value = line.split(":", 1)
            result[key] = [value.strip()]
        # stray lines are left out
    return result


def licence_name(value):
    return value[0].strip() if value else ""


def common_named(text, wanted):
    for name in re.findall(r"/usr/share/common-licenses/([A-Za-z0-9.+-]+)", text):
        name = name.rstrip(".")
        if os.path.isfile(os.path.join(COMMON, name)):
            wanted.add(name)


def dep5_section(text, patterns, wanted):
    paras = [fields(p) for p in paragraphs(text)]
    standalone = {licence_name(p["License"]): p["License"][1:] for p in paras if "License" in p and "Files" not in p and "Format" not in p}
    lines, named = [], []
    for p in paras:
        if "Files" not in p:
            continue
        files = " ".join(p["Files"]).split()
        if not any(pattern in files for pattern in patterns):
            continue
        copyright_lines = [c for c in p.get("Copyright", []) if c.strip()]
        lines.append(f"Files: {' '.join(files)[:200]}")
        for c in copyright_lines[:MAX_COPYRIGHT_LINES]:
            lines.append(f"Copyright: {c.strip()}")
        if len(copyright_lines) > MAX_COPYRIGHT_LINES:
            lines.append(f"Copyright: and {len(copyright_lines) - MAX_COPYRIGHT_LINES} more holders")
        name = licence_name(p.get("License", []))
        lines.append(f"License: {name}")
        inline = p.get("License", [])[1:]
        if inline:
            lines.extend("  " + l for l in inline)
            common_named("\n".join(inline), wanted)
        elif name not in named:
            named.append(name)
        lines.append("")
    if not lines:
        # No paragraph for the whole tree: its holders and licences, summed up.
        holders, names = [], []
        for p in paras:
            if "Files" not in p:
                continue
            for c in p.get("Copyright", []):
                if c.strip() and c.strip() not in holders:
                    holders.append(c.strip())
            name = licence_name(p.get("License", []))
            if name and name not in names:
                names.append(name)
            if p.get("License", [])[1:]:
                common_named("\n".join(p["License"][1:]), wanted)
        lines.extend(f"Copyright: {c}" for c in holders[:MAX_COPYRIGHT_LINES])
        if len(holders) > MAX_COPYRIGHT_LINES:
            lines.append(f"Copyright: and {len(holders) - MAX_COPYRIGHT_LINES} more holders")
        lines.append("Licenses: " + ", ".join(names))
        lines.append("")
        named = [n for n in names if n in standalone]
    for name in named:
        # "GPL-2+ or LGPL-2.1+": each licence named
        for part in re.split(r"\s+(?:or|and)\s+|,\s*", name):
            body = standalone.get(part) or standalone.get(name)
            if body:
                lines.append(f"License {part}:")
                lines.extend("  " + l for l in body)
                lines.append("")
                common_named("\n".join(body), wanted)
    return "\n".join(lines).rstrip() + "\n"


def copyright_section(package, patterns, wanted):
    path = f"/usr/share/doc/{package}/copyright"
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    if text.startswith("Format:") or text.startswith("Format-Specification:"):
        return dep5_section(text, patterns, wanted)
    common_named(text, wanted)
    if len(text) > MAX_PLAIN:
        text = text[:MAX_PLAIN].rsplit("\n", 1)[0] + f"\n[... the rest of {path} ...]\n"
    return text


def npm_section(package):
    with open(os.path.join(ROOT, "node_modules", package, "LICENSE"), encoding="utf-8") as f:
        return f.read()


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "Resources", "licenses.txt")
    wanted = set()
    rule = "=" * 72
    parts = []
    for title, packages, patterns, npm in PARTS:
        head = [rule, title]
        if packages:
            head.append("Debian packages: " + ", ".join(packages))
            body = copyright_section(packages[0], patterns, wanted)
        else:
            head.append("npm package: " + npm)
            body = npm_section(npm)
        head.append(rule)
        parts.append("\n".join(head) + "\n\n" + body.strip() + "\n")
    common, seen = [], set()
    for name in sorted(wanted):
        real = os.path.realpath(os.path.join(COMMON, name))
        if real in seen:
            continue
        seen.add(real)
        name = os.path.basename(real)
        with open(os.path.join(COMMON, name), encoding="utf-8") as f:
            common.append(f"{rule}\nThe licence text {name} (/usr/share/common-licenses/{name})\n{rule}\n\n{f.read().strip()}\n")
    text = ("Orvo uses the following third-party software and fonts. Each part is listed with its\n"
            "copyright and licence; licence texts that several parts share follow at the end.\n\n"
            + "\n".join(parts) + "\n" + "\n".join(common))
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
