#!/usr/bin/env python3
"""Writes velmora(1) in roff from the tool's own help, so that the manual page says what
`velmora --help` and `velmora help COMMAND` say and cannot drift from them.

usage: manpage.py VELMORA DATE >velmora.1   (DATE as YYYY-MM-DD)
"""
import re
import subprocess
import sys


def run(tool, *arguments):
    return subprocess.run([tool, *arguments], check=True, capture_output=True,
                          text=True).stdout.replace("\r\n", "\n")


def roff(text):
    # Every hyphen is written as a minus: what this tool's help hyphenates is nearly always an
    # option, a file or a command, which a reader copies into a shell.
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def trailer(lines):
    """Splits off the 'exit status:' lines every help text ends with."""
    for i, line in enumerate(lines):
        if line.startswith("exit status:"):
            return lines[:i], lines[i:]
    raise SystemExit("the help has no 'exit status:' lines")


def paragraphs(lines, out):
    """Plain lines become filled paragraphs; an indented block under a 'heading:' line stays as
    laid out, since its columns carry meaning."""
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.strip():
            i += 1
            continue
        if line.endswith(":") and not line.startswith(" ") and i + 1 < len(lines) \
                and lines[i + 1].startswith("  "):
            out.append(".PP")
            out.append(roff(line))
            out.append(".RS 2")
            out.append(".nf")
            i += 1
            while i < len(lines) and lines[i].startswith("  "):
                out.append(roff(lines[i][2:]))
                i += 1
            out.append(".fi")
            out.append(".RE")
            continue
        out.append(".PP")
        while i < len(lines) and lines[i].strip() and not (
                lines[i].endswith(":") and i + 1 < len(lines) and lines[i + 1].startswith("  ")):
            out.append(roff(lines[i].strip()))
            i += 1


def command_section(name, text, out, shared_trailer):
    lines, own_trailer = trailer(text.rstrip("\n").split("\n"))
    if own_trailer != shared_trailer:
        raise SystemExit(f"'velmora help {name}' ends with other exit statuses than --help")
    usage = []
    while lines and (lines[0].startswith("usage: ") or lines[0].startswith("       velmora")):
        usage.append(lines.pop(0).replace("usage: ", "", 1).strip())
    if not usage:
        raise SystemExit(f"'velmora help {name}' has no usage line")
    out.append(f".SS {name}")
    for u in usage:
        out.append(".PP")
        out.append(".B " + roff(u))
    if lines and lines[0].startswith("  "):
        out.append(".PP")
        out.append(roff(lines.pop(0).strip()))
    if lines and lines[0] == "options:":
        lines.pop(0)
        while lines and lines[0].startswith("  "):
            match = re.match(r"^  (\S.*?)\s{2,}(\S.*)$", lines.pop(0))
            if not match:
                raise SystemExit(f"an option of '{name}' is not laid out as NAME  TEXT")
            out.append(".TP")
            out.append(".B " + roff(match.group(1)))
            out.append(roff(match.group(2)))
    paragraphs(lines, out)


def main():
    if len(sys.argv) != 3 or not re.fullmatch(r"\d{4}-\d\d-\d\d", sys.argv[2]):
        raise SystemExit("usage: manpage.py VELMORA YYYY-MM-DD")
    tool, date = sys.argv[1], sys.argv[2]
    version = run(tool, "--version").split()[-1]
    top, shared_trailer = trailer(run(tool, "--help").rstrip("\n").split("\n"))

    commands = []
    rest = []
    in_commands = False
    for line in top:
        if line == "commands:":
            in_commands = True
        elif in_commands and line.startswith("  "):
            name, summary = line.strip().split(None, 1)
            commands.append((name, summary.strip()))
        else:
            in_commands = False
            if not line.startswith("usage:"):
                rest.append(line)
    if not commands:
        raise SystemExit("velmora --help lists no commands")

    out = [
        f'.TH VELMORA 1 "{date}" "velmora {roff(version)}" "User Commands"',
        ".nh",
        ".SH NAME",
        "velmora \\- command\\-line host of the VELMORA audio plug\\-in",
        ".SH SYNOPSIS",
        ".B velmora",
        ".I command",
        ".RI [ options ]",
        ".br",
        ".B velmora help",
        ".I command",
        ".br",
        ".B velmora \\-\\-version",
        ".SH DESCRIPTION",
        ".B velmora",
        "drives the VELMORA plug-in object as a digital audio workstation would, without one:"
        .replace("-", "\\-"),
        "it analyses, compares and processes WAV files with the plug\\-in's own analysis and",
        "corrective chain. The commands:",
    ]
    for name, summary in commands:
        out += [".TP", ".B " + roff(name), roff(summary)]
    paragraphs(rest, out)
    out.append(".SH COMMANDS")
    for name, _ in commands:
        command_section(name, run(tool, "help", name), out, shared_trailer)
    out.append(".SH EXIT STATUS")
    out.append(".nf")
    out += [roff(line.replace("exit status: ", "", 1)) for line in shared_trailer]
    out.append(".fi")
    sys.stdout.write("\n".join(out) + "\n")


main()
