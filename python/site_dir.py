"""Prints the folder, relative to the prefix given as the first argument,
where this interpreter finds the modules installed under that prefix.

That is the entry of sys.path under the prefix nearest to it: for Debian's
interpreter /usr gives lib/python3/dist-packages and /usr/local gives
lib/python3.X/dist-packages; a virtual environment gives its site-packages.
A prefix the interpreter does not search (a staging folder) gets the
interpreter's own layout, lib/python3.X/site-packages, to be added to
PYTHONPATH.
"""

import os
import sys
import sysconfig


def site_dir(prefix: str) -> str:
    prefix = os.path.realpath(prefix)
    candidates = []
    for entry in sys.path:
        if os.path.basename(entry) not in ("site-packages", "dist-packages"):
            continue
        relative = os.path.relpath(os.path.realpath(entry), prefix)
        if not relative.startswith(os.pardir):
            candidates.append(relative)
    if candidates:
        return min(candidates, key=lambda path: path.count(os.sep))
    layout = sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix})
    return os.path.relpath(layout, prefix)


if __name__ == "__main__":
    print(site_dir(sys.argv[1]))
