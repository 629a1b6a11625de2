#!/usr/bin/env python3
"""Writes the package's machine-readable copyright file: the project's own paragraph, then one
paragraph per bundled component (the Node.js runtime, every npm package of the memory bridge)
with its licence as the component itself states it, and the full text of each licence.

make-copyright.py <output> <project-paragraphs> <node-dir> <node_modules-dir> <installed-resources>
make-copyright.py --inputs <listing> <node-dir> <node_modules-dir>

The second form lists the bundled files the first reads, with their sizes and times, and writes the
listing only when it changed: the build depends on it, so the copyright file is written again when
scripts/setup adds or updates a component after the build was configured.
"""
import json
import pathlib
import re
import sys

# npm's SPDX names where Debian's copyright format has its own.
DEBIAN_NAMES = {"MIT": "Expat"}


def licence_file(folder):
    for name in sorted(p.name for p in folder.iterdir()):
        if re.match(r"(?i)^(licen[cs]e|copying)(\.(md|txt))?$", name):
            return folder / name
    return None


APACHE = re.compile(r"^[ \t]*Apache License[ \t]*\n[ \t]*Version 2\.0, January 2004.*?END OF TERMS AND CONDITIONS[ \t]*$",
                    re.M | re.S)


def common_licences(text):
    """Debian keeps the full texts of the common licences once, in /usr/share/common-licenses;
    a copyright file points there instead of repeating them."""
    return APACHE.sub("  The Apache License, Version 2.0: on Debian systems its complete text is in\n"
                      "  /usr/share/common-licenses/Apache-2.0.", text)


def formatted(text):
    """A licence text as a continuation field: each line indented, empty lines as " ."."""
    lines = [l.rstrip() for l in common_licences(text).strip("\n").splitlines()]
    return "\n".join(" " + l if l.strip() else " ." for l in lines)


def holders(text, fallback):
    found = []
    for l in text.splitlines():
        m = re.match(r"\s*(?:\(c\)\s*)?(Copyright\b.*)", l, re.I)
        if m:
            holder = re.sub(r"(?i)^copyright\s*(\(c\)|©)?\s*", "", m.group(1)).strip()
            holder = re.sub(r"(?i)\s*all rights reserved\.?", "", holder).strip(" .")
            if holder and holder not in found:
                found.append(holder)
    return found or [fallback]


def module_folders(modules):
    return sorted(p.parent for p in pathlib.Path(modules).glob("**/package.json")
                  if p.parent.parent.name == "node_modules" or p.parent.parent.parent.name == "node_modules")


def write_inputs(listing, node_dir, modules):
    files = [pathlib.Path(node_dir) / "LICENSE"]
    for folder in module_folders(modules):
        files.append(folder / "package.json")
        found = licence_file(folder)
        if found:
            files.append(found)
    lines = []
    for f in files:
        try:
            st = f.stat()
            lines.append(f"{f} {st.st_size} {st.st_mtime_ns}")
        except OSError:
            lines.append(f"{f} missing")
    text = "\n".join(lines) + "\n"
    path = pathlib.Path(listing)
    try:
        if path.read_text() == text:
            return
    except OSError:
        pass
    path.write_text(text)


def main():
    if sys.argv[1:2] == ["--inputs"]:
        write_inputs(*sys.argv[2:])
        return
    output, project, node_dir, modules, resources = sys.argv[1:]
    out = [pathlib.Path(project).read_text().rstrip("\n")]
    texts = {}  # licence name -> text

    node = pathlib.Path(node_dir)
    if (node / "LICENSE").exists():
        out.append("\n".join([f"Files: {resources}/node",
                          "Copyright: Node.js contributors",
                          "License: Node.js",
                          " Node.js and the libraries it is built with, each under the licence the",
                              " text below gives for it."]))
        texts["Node.js"] = (node / "LICENSE").read_text()

    for folder in module_folders(modules):
        try:
            meta = json.loads((folder / "package.json").read_text())
        except (OSError, ValueError):
            continue
        if "name" not in meta or "version" not in meta:
            continue  # a nested package.json that only marks a module type
        found = licence_file(folder)
        text = found.read_text(errors="replace") if found else ""
        licence = meta.get("license")
        if not isinstance(licence, str):
            licence = "MIT" if text.lstrip().startswith("MIT License") else "UNKNOWN"
        name = DEBIAN_NAMES.get(licence, licence)
        author = meta.get("author")
        if isinstance(author, dict):
            author = author.get("name")
        relative = folder.relative_to(pathlib.Path(modules).parent)
        out.append("\n".join([f"Files: {resources}/mcp-remote/{relative}/*",
                              "Copyright: " + "\n ".join(holders(text, author or f"the {meta['name']} authors")),
                              f"License: {name}"]))
        if name not in texts and text:
            texts[name] = text
    for name, text in texts.items():
        out.append(f"License: {name}\n{formatted(text)}")
    pathlib.Path(output).write_text("\n\n".join(out) + "\n")


main()
