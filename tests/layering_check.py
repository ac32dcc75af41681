#!/usr/bin/python3
# Checks every C++ file's includes against the README's Layout table, so the map of what may include
# what stays true: each include, quoted or in angle brackets, is resolved to the folder that holds it,
# and a folder that includes one its row does not list fails the check with the file, the include and
# the row.
#
# A row's "may include" column is read as a list: a plain name is a library of `libs/` (`core` is
# `libs/kivo-core`), a name in backticks is a folder or file of `apps/desktop/src` (`notes/`,
# `app_error.hpp`); "system libraries only" and "no other Kivo library" allow none, and "every library
# and the application's folders" every one. What is checked is each folder's own code; tests,
# benchmarks, fuzzers and the shared test helpers (`kivo/testing`) may use what they need. Every file
# belongs to the folder that holds it: the application's own code lives at the top of `apps/desktop/src`,
# so no file of a feature folder may reach back up into it.
#   layering_check.py [REPOSITORY_ROOT]
import os
import re
import sys

APP = "apps/desktop/src"
SKIPPED = re.compile(r"/(tests|bench|fuzz|testing)/")


def fail(message):
    print(f"layering check: {message}", file=sys.stderr)
    sys.exit(1)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def layout_rows(readme):
    """The Layout table's rows: folder -> the text of its "may include" column."""
    section = readme.split("\n## Layout\n", 1)
    if len(section) != 2:
        fail("the README has no Layout section")
    rows = {}
    for line in section[1].split("\n## ", 1)[0].splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        m = re.fullmatch(r"`([^`]+)`", cells[0]) if len(cells) == 3 else None
        if m:
            rows[m.group(1).rstrip("/")] = cells[2]
    if not rows:
        fail("the README's Layout table has no rows")
    return rows


def allowed(folder, text, libraries, app_parts):
    """What a row's column allows, as a set of folders (and files) of the repository."""
    if text in ("system libraries only", "no other Kivo library"):
        return set()
    if text == "every library and the application's folders":
        return set(libraries) | set(app_parts)
    out = set()
    for name in re.split(r",\s*|\s+and\s+", text):
        name = name.strip()
        m = re.fullmatch(r"`([^`]+)`", name)
        if m:
            target = f"{APP}/{m.group(1).rstrip('/')}"
            if target not in app_parts:
                fail(f"the row of `{folder}` names `{m.group(1)}`, which is no folder or file of {APP}")
        else:
            target = f"libs/kivo-{name}"
            if target not in libraries:
                fail(f"the row of `{folder}` names `{name}`, which is no library of libs/")
        out.add(target)
    return out


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    os.chdir(root)
    rows = layout_rows(read("README.md"))

    libraries = sorted(f"libs/{d}" for d in os.listdir("libs") if os.path.isdir(f"libs/{d}"))
    features = sorted(f"{APP}/{d}" for d in os.listdir(APP) if os.path.isdir(f"{APP}/{d}") and d != "assets")
    shared_files = [f"{APP}/{f}" for f in ("app_error.hpp",)]

    for folder in libraries + features + shared_files:
        if folder not in rows:
            fail(f"`{folder}` has no row in the README's Layout table")

    def owner(path):
        if path in shared_files:
            return path
        if path.startswith("libs/"):
            return "/".join(path.split("/")[:2])
        for f in features:
            if path.startswith(f + "/"):
                return f
        return APP

    def resolve(source, include, quoted):
        m = re.match(r"kivo/([a-z]+)/", include)
        if m:
            return f"libs/kivo-{m.group(1)}/include/{include}"
        # A quoted include is looked for beside the file first; either form then in the application's
        # folder, the one include folder of its targets besides the libraries'.
        beside = [os.path.join(os.path.dirname(source), include)] if quoted else []
        for candidate in beside + [f"{APP}/{include}"]:
            candidate = os.path.normpath(candidate)
            if os.path.exists(candidate):
                return candidate
        return None  # a system or generated header

    allowances = {}
    faults = []
    checked = 0
    for top in ["libs", APP]:
        for dirpath, _, names in os.walk(top):
            for name in sorted(names):
                path = f"{dirpath}/{name}"
                if not name.endswith((".cpp", ".hpp", ".h")) or SKIPPED.search(path + "/"):
                    continue
                mine = owner(path)
                if mine not in allowances:
                    allowances[mine] = allowed(mine, rows[mine], libraries, features + shared_files)
                checked += 1
                for line_no, line in enumerate(read(path).splitlines(), 1):
                    m = re.match(r'\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', line)
                    include = m and (m.group(1) or m.group(2))
                    if not include or include.startswith("kivo/testing/"):
                        continue
                    target = resolve(path, include, quoted=m.group(1) is not None)
                    written = f'"{include}"' if m.group(1) else f"<{include}>"
                    theirs = owner(target) if target else None
                    if theirs and theirs != mine and theirs not in allowances[mine]:
                        faults.append(
                            f"{path}:{line_no} includes {written} ({theirs}), "
                            f"which the row of `{mine}` does not list ({rows[mine]})"
                        )
    if checked == 0:
        fail("no source file was found")
    if faults:
        fail("a folder includes one its README row does not allow:\n  " + "\n  ".join(faults))
    print(f"layering check: {checked} files keep to the README's Layout table")


main()
