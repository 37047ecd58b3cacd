#!/usr/bin/env python3
"""Checks that a manual page lists exactly the options the program's --help lists.

    man_options.py PROGRAM PAGE.1

The options of --help (its option column, and the bracketed options of its usage line) must be
the page's option entries (.TP under OPTIONS or HOST OPTIONS), spelled alike and in the same
order; every --option the page mentions anywhere must be one --help has; the DOS arguments of
--help must each have an entry under DOS ARGUMENTS; and the key names of --help must be the
page's KEY NAMES line. The page must also format without a warning from groff.
"""
import os
import re
import subprocess
import sys

LONG_OPTION = re.compile(r"--[a-z][a-z0-9-]*")


def help_text(program):
    done = subprocess.run([program, "--help"], capture_output=True, text=True, check=True)
    return done.stdout


def help_long_options(text):
    """The option usages of --help, in order: `--display=auto|window|terminal|none`, `--help`."""
    usages = []
    for line in text.splitlines():
        if re.match(r"(?i)usage:", line):
            usages += re.findall(r"\[(--[a-z][^\]]*)\]", line)
            continue
        column = re.match(r"  +(--[a-z]\S*(?:, --[a-z]\S*)*)(?:  |$)", line)
        if column:
            usages += column.group(1).split(", ")
    ordered = []
    for usage in usages:
        if usage not in ordered:
            ordered.append(usage)
    return ordered


def help_dos_arguments(text):
    return re.findall(r"^  (-[A-Z]\S*)  ", text, re.MULTILINE)


def help_key_names(text):
    found = re.search(r"Key names:(.*?)(?:\n\s*\n|\Z)", text, re.DOTALL)
    return found.group(1).split() if found else []


def roff_text(line):
    """The text a line of man(7) source shows: macros' arguments joined as the macro does,
    escapes for hyphens and fonts resolved."""
    def arguments(rest):
        return [a.strip('"') for a in re.findall(r'"[^"]*"|\S+', rest)]

    macro = re.match(r"\.(B|I|BI|BR|IB|IR|RB|RI|SM)\b\s*(.*)", line)
    if macro:
        name, args = macro.group(1), arguments(macro.group(2))
        line = (" " if len(name) == 1 else "").join(args)
    text = line.replace("\\-", "-").replace("\\&", "").replace("\\c", "")
    text = re.sub(r"\\f[BIRP]", "", text)
    text = re.sub(r"\\\(\w\w", "", text)
    return text


def page_sections(source):
    """Each .SH/.SS section's lines, by its title."""
    sections = {}
    title = ""
    for line in source.splitlines():
        if line.startswith(".\\\""):
            continue
        heading = re.match(r"\.S[HS]\s+\"?([^\"]*)\"?", line)
        if heading:
            title = heading.group(1).strip()
            sections[title] = []
        else:
            sections.setdefault(title, []).append(line)
    return sections


def entries(lines):
    """The tags of the section's .TP entries."""
    return [roff_text(lines[i + 1]) for i, line in enumerate(lines[:-1]) if line.startswith(".TP")]


def main():
    program, page = sys.argv[1], sys.argv[2]
    text = help_text(program)
    source = open(page, encoding="utf-8").read()
    sections = page_sections(source)
    faults = []

    wanted = help_long_options(text)
    if not wanted:
        faults.append(f"{program} --help lists no options")
    listed = [tag for title in ("OPTIONS", "HOST OPTIONS") for tag in entries(sections.get(title, []))]
    listed = [tag for tag in listed if tag.startswith("--")]
    if listed != wanted:
        for usage in wanted:
            if usage not in listed:
                faults.append(f"--help has {usage!r}, the page has no such entry")
        for tag in listed:
            if tag not in wanted:
                faults.append(f"the page has an entry {tag!r}, --help has not")
        if sorted(listed) == sorted(wanted):
            faults.append(f"the page's entries are not in --help's order: {listed} against {wanted}")

    # A command of another of the programs (in an example) has that program's options.
    known = set(LONG_OPTION.findall(text))
    others = {"fliplay", "flimake", "fliinfo"} - {os.path.basename(program)}
    shown = []
    for line in source.splitlines():
        if line.startswith(".\\\""):
            continue
        for command in re.split(r"&&|\||;", roff_text(line)):
            if command.split()[:1] and command.split()[0] in others:
                continue
            shown.append(command)
    for name in sorted(set(LONG_OPTION.findall("\n".join(shown))) - known):
        faults.append(f"the page mentions {name}, which --help does not have")

    dos_tags = entries(sections.get("DOS ARGUMENTS", []))
    for argument in help_dos_arguments(text):
        if argument not in dos_tags:
            faults.append(f"--help has the DOS argument {argument!r}, the page's DOS ARGUMENTS have not")

    keys = help_key_names(text)
    if keys or "KEY NAMES" in sections:
        bold = [roff_text(line).split() for line in sections.get("KEY NAMES", []) if line.startswith(".B ")]
        if keys not in bold:
            faults.append(f"the page's KEY NAMES are not --help's: {bold} against {keys}")

    groff = subprocess.run(["groff", "-man", "-ww", "-z", "-Tutf8", page], capture_output=True, text=True)
    if groff.returncode != 0 or groff.stderr:
        faults.append(f"groff: {groff.stderr.strip() or groff.returncode}")

    for fault in faults:
        print(f"{page}: {fault}")
    if faults:
        return 1
    print(f"{page}: {len(listed)} options, {len(dos_tags)} DOS arguments, {len(keys)} key names as --help has them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
