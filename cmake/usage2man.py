#!/usr/bin/env python3
"""Turns a program's --help text into a manual page, so the page and the program never disagree.

usage2man.py <output> <name> <version> <date> <program> [args...]

An output ending in .gz is compressed as Debian wants it: the most, with no name or time inside.

The text's shape: a first paragraph "name — what it is[: more]", then sections under a heading
line "HEADING:" or "HEADING (note):", each entry "  synopsis   description" (two or more spaces
apart; a line indented deeper goes on with the description), and free paragraphs. USAGE becomes SYNOPSIS; free paragraphs join the DESCRIPTION; a
paragraph "See also: ..." becomes SEE ALSO.
"""
import gzip
import re
import subprocess
import sys

# Characters groff would not find in every output device.
SPECIAL = {"—": r"\(em", "–": r"\(en", "→": r"\(->", "▸": r"\(->", "…": "...", "“": r"\(lq", "”": r"\(rq",
           "‘": r"\(oq", "’": r"\(cq", "×": r"\(mu"}


def escape(text):
    text = text.replace("\\", r"\e").replace("-", r"\-")
    for char, name in SPECIAL.items():
        text = text.replace(char, name)
    return text


def line(text):
    """A text line that never reads as a request."""
    text = escape(text)
    return r"\&" + text if text[:1] in (".", "'") else text


def paragraphs(lines):
    block = []
    for raw in lines + [""]:
        if raw.strip():
            block.append(raw.rstrip())
        elif block:
            yield block
            block = []


def entry(text):
    """Splits "  synopsis   description" into its two columns."""
    parts = re.split(r"\s{2,}", text.strip(), maxsplit=1)
    return parts[0], parts[1] if len(parts) > 1 else ""


def section_entries(lines):
    """The entries of a section. A synopsis that runs into its description column (one space
    apart) is split where the section's other descriptions begin."""
    columns = [m.end() for m in (re.match(r"\s*\S.*?\s{2,}", l) for l in lines) if m]
    column = max(set(columns), key=columns.count) if columns else None
    indent = min((len(l) - len(l.lstrip()) for l in lines), default=0)
    out = []
    for l in lines:
        # A line indented past the entries goes on with the description above it.
        if out and len(l) - len(l.lstrip()) > indent + 2:
            synopsis, text = out[-1]
            out[-1] = (synopsis, (text + " " + l.strip()).strip())
            continue
        synopsis, text = entry(l)
        if not text and column and len(l) > column:
            near = [c for c in (column - 1, column - 2, column) if l[c - 1:c] == " "]
            if near:
                synopsis, text = l[:near[0]].strip(), l[near[0]:].strip()
        out.append((synopsis, text))
    return out


def main():
    output, name, version, date, *command = sys.argv[1:]
    result = subprocess.run(command, capture_output=True, text=True, check=False)
    if result.returncode != 0 or not result.stdout.strip():
        sys.exit(f"usage2man: {' '.join(command)} gave no usage text (status {result.returncode})")
    blocks = list(paragraphs(result.stdout.splitlines()))

    first = " ".join(l.strip() for l in blocks[0])
    summary = first.split(" — ", 1)[1] if " — " in first else first
    whatis = re.split(r"[:.](\s|$)", summary, maxsplit=1)[0]

    description = [summary[0].upper() + summary[1:]]
    sections = []  # (title, note, [(synopsis, description) or free text])
    see_also = ""
    for block in blocks[1:]:
        heading = re.fullmatch(r"([A-Z][A-Z ]+?)(?: \((.*)\))?:", block[0].strip())
        if heading and not block[0].startswith(" "):
            sections.append((heading.group(1), heading.group(2), section_entries(block[1:])))
        elif block[0].startswith("See also:"):
            see_also = " ".join(l.strip() for l in block)[len("See also:"):].strip().rstrip(".")
        elif sections and block[0].startswith(" "):
            sections[-1][2].extend(section_entries(block))
        else:
            description.append(" ".join(l.strip() for l in block))

    out = [f'.TH "{escape(name.upper())}" 1 "{date}" "Kestrune {escape(version)}" "User Commands"',
           ".SH NAME", f"{escape(name)} \\- {escape(whatis)}"]
    for title, note, entries in sections:
        if title != "USAGE":
            continue
        out.append(".SH SYNOPSIS")
        for synopsis, _ in entries:
            out += [".nf", r"\fB" + line(synopsis) + r"\fR", ".fi"]
    out.append(".SH DESCRIPTION")
    for i, text in enumerate(description):
        if i:
            out.append(".PP")
        out.append(line(text))
    for title, note, entries in sections:
        if title == "USAGE" and not any(text for _, text in entries):
            continue  # the synopsis says it all
        out.append(".SH " + ("COMMANDS" if title == "USAGE" else escape(title)))
        if note:
            out.append(line(note[0].upper() + note[1:] + "."))
        for synopsis, text in entries:
            out += [".TP", r"\fB" + line(synopsis) + r"\fR"]
            if text:
                out.append(line(text[0].upper() + text[1:]))
    if see_also:
        out += [".SH SEE ALSO", line(see_also)]
    page = ("\n".join(out) + "\n").encode()
    if output.endswith(".gz"):
        with open(output, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=0) as z:
            z.write(page)
    else:
        with open(output, "wb") as f:
            f.write(page)


main()
