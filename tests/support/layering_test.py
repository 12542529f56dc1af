#!/usr/bin/env python3
"""Each folder of src includes only folders below it, and the core's folders no Qt header."""
import pathlib
import re
import sys

# From the bottom; folders on one level may not include each other.
LEVELS = [["buffers"], ["crypto"], ["textfile"], ["text"], ["embed", "control"], ["dialogs"], ["edit"],
          ["cli", "app"]]
CORE = {"buffers", "crypto", "textfile", "text", "embed"}
level = {folder: i for i, names in enumerate(LEVELS) for folder in names}
src = pathlib.Path(sys.argv[1])
wrong = []
for path in sorted(src.rglob("*")):
    if path.suffix not in (".h", ".cpp") or path.parent == src:
        continue
    folder = path.relative_to(src).parts[0]
    if folder not in level:
        wrong.append(f"{path}: the folder {folder} has no place in the order")
        continue
    for n, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        m = re.match(r'\s*#\s*include\s*([<"])([^>"]+)[>"]', line)
        if not m:
            continue
        target = m.group(2)
        if m.group(1) == "<" and folder in CORE and re.match(r"Q[A-Za-z]", target):
            wrong.append(f"{path}:{n}: the core includes {target}")
        below = target.split("/")[0]
        if m.group(1) == '"' and below in level and below != folder and level[below] >= level[folder]:
            wrong.append(f"{path}:{n}: {folder} includes {target}, which is not below it")
if wrong:
    sys.exit("\n".join(wrong))
print("every include goes down; the core includes no Qt")
