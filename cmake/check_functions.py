#!/usr/bin/env python3
"""Reports every function of the tree longer than 150 lines or with a cyclomatic complexity of 50
or more that is not on the list of known outliers, and fails when there is one.

    check_functions.py <source folder> <list of known outliers> [folder...]

A function is a definition whose opening brace stands alone on its line, below its signature at
the same indentation (the formatter's layout); its length runs from the signature's first line
to the closing brace. Its complexity is 1 plus its decisions: if, for, while, case, catch, &&,
|| and ?:, lambdas included. Comments and literals are left out first. The list holds one
`<path> <function>` a line; `#` starts a comment.
"""
import os
import re
import sys

MAX_LINES = 150
MAX_COMPLEXITY = 50
DEFAULT_FOLDERS = ["contracts", "host", "platform", "util", "cmm", "eng", "db", "win", "drivers",
                   "config", "tools", "data"]
CONTROL = {"if", "for", "while", "switch", "catch", "else", "do", "return", "namespace",
           "struct", "class", "enum", "union", "extern", "case", "default"}
DECISION = re.compile(r"\b(?:if|for|while|case|catch)\b|&&|\|\||\?")
NAME = re.compile(r"(~?[A-Za-z_][\w]*(?:::~?[A-Za-z_][\w]*)*|operator\s*[^\s(]+)\s*\(")


def blank(piece):
    return "".join(ch if ch == "\n" else " " for ch in piece)


def strip(text):
    """The text with comments, string and character literals blanked, line breaks kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or
                                                          text[i - 1] == "_")):
            m = re.match(r'R"([^()\\\s]{0,16})\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            j = text.find(")" + m.group(1) + '"', i)
            j = n if j < 0 else j + len(m.group(1)) + 2
        elif c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):
            # A digit separator (1'000) is not a literal; anything else up to the closing quote
            # on the same line is.
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
        else:
            out.append(c)
            i += 1
            continue
        out.append(blank(text[i:j]))
        i = j
    return "".join(out)


def functions(path):
    """(name, first line, lines, complexity) of each function definition in a file."""
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = strip(f.read()).split("\n")
    found = []
    for at, line in enumerate(lines):
        if line.strip() != "{":
            continue
        indent = len(line) - len(line.lstrip())
        # The signature: the lines above at this indentation or deeper, back to the first one
        # at this indentation.
        first = at - 1
        while first >= 0 and lines[first].strip() and \
                len(lines[first]) - len(lines[first].lstrip()) > indent:
            first -= 1
        if first < 0 or not lines[first].strip() or \
                len(lines[first]) - len(lines[first].lstrip()) != indent:
            continue
        signature = " ".join(l.strip() for l in lines[first:at])
        words = signature.split()
        if not words or words[0].rstrip("(:") in CONTROL or "(" not in signature:
            continue
        if "=" in signature.split("(")[0] or signature.rstrip().endswith((";", ",", "=")):
            continue
        match = NAME.search(signature)
        if not match or match.group(1) in CONTROL:
            continue
        depth, end = 0, None
        for k in range(at, len(lines)):
            depth += lines[k].count("{") - lines[k].count("}")
            if depth == 0:
                end = k
                break
        if end is None:
            continue
        body = "\n".join(lines[at:end + 1])
        found.append((match.group(1), first + 1, end - first + 1, 1 + len(DECISION.findall(body))))
    return found


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    root, listed = argv[1], argv[2]
    folders = argv[3:] or DEFAULT_FOLDERS
    allowed = set()
    with open(listed, encoding="utf-8") as f:
        for entry in f:
            entry = entry.split("#", 1)[0].split()
            if len(entry) >= 2:
                allowed.add((entry[0], entry[1]))
    new, seen = [], set()
    for folder in folders:
        for base, dirs, files in os.walk(os.path.join(root, folder)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(base, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                for fn, line, length, complexity in functions(path):
                    if length <= MAX_LINES and complexity < MAX_COMPLEXITY:
                        continue
                    report = "%s:%d: %s: %d lines, complexity %d" % (rel, line, fn, length,
                                                                     complexity)
                    if (rel, fn) in allowed:
                        seen.add((rel, fn))
                        print("known outlier  " + report)
                    else:
                        new.append(report)
    for rel, fn in sorted(allowed - seen):
        print("within the limits now (its line in the list can go): %s %s" % (rel, fn))
    for report in new:
        print("NEW OUTLIER    " + report)
    if new:
        print("%d function(s) over %d lines or of complexity %d or more: split them along their "
              "steps (or, for a reason, name them in %s)" % (len(new), MAX_LINES, MAX_COMPLEXITY,
                                                              os.path.relpath(listed, root)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
