#!/usr/bin/env bash
# The Python module's decode of 64 MiB of mixed real data
# (bench/make_corpus.sh) encoded by mio0-encode, against the library's own
# in-process decode and Python's lz4 and zstandard modules on the same data,
# in the same run (bench/python_decode.py). Uses Debian's interpreter, or
# $PYTHON, with python3-lz4 and python3-zstandard.
#   bench/python.sh     (after: cmake --preset bench && cmake --build --preset bench)
BUILD=${BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build/bench}
. "$(dirname "$0")/lib.sh"
PYTHON=${PYTHON:-/usr/bin/python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$(dirname "$0")/make_corpus.sh" "$work/in" 64 >/dev/null
"$BUILD/mio0-encode/mio0-encode" "$work/in" "$work/in.mio0"
PYTHONPATH="$BUILD/python${PYTHONPATH:+:$PYTHONPATH}" "$PYTHON" "$(dirname "$0")/python_decode.py" \
    "$work/in" "$work/in.mio0" "$BUILD/bench/decode_time" "$RUNS" "${ROUNDS:-3}"
