"""Shared helpers of the Python tests: a block writer that does its own
arithmetic (so a fault in the library's format code cannot hide in it), and
the built programs, named by the environment CTest sets."""

import os
import pathlib
import struct
import subprocess

import pytest

SAMPLES = pathlib.Path(os.environ.get("MIO0_SAMPLES", pathlib.Path(__file__).parents[2] / "samples"))


def make_block(tokens, decompressed_size=None, magic=b"MIO0"):
    """A block in normal storage from tokens: an int is a literal byte, a
    (length, distance) tuple a back-reference. D defaults to the count of
    bytes the tokens produce."""
    flags, pairs, literals, produced = [], bytearray(), bytearray(), 0
    for token in tokens:
        if isinstance(token, int):
            flags.append(1)
            literals.append(token)
            produced += 1
        else:
            length, distance = token
            flags.append(0)
            pairs += struct.pack(">H", (length - 3) << 12 | (distance - 1))
            produced += length
    layout = bytearray((len(flags) + 7) // 8)
    for index, flag in enumerate(flags):
        layout[index // 8] |= flag << (7 - index % 8)
    p = 16 + len(layout)
    l = p + len(pairs)
    d = produced if decompressed_size is None else decompressed_size
    return magic + struct.pack(">III", d, p, l) + bytes(layout) + bytes(pairs) + bytes(literals)


def swapped(data):
    """Every byte pair of `data` exchanged, written out here rather than by
    the module under test."""
    out = bytearray(data)
    out[0 : len(out) & ~1 : 2], out[1 : len(out) & ~1 : 2] = data[1 : len(data) & ~1 : 2], data[0 : len(data) & ~1 : 2]
    return bytes(out)


def program(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} names no built program (CTest sets it)")
    return path


@pytest.fixture(scope="session")
def decode_program():
    return program("MIO0_DECODE")


@pytest.fixture(scope="session")
def encode_program():
    return program("MIO0_ENCODE")


def listing(decode_program, path, tmp_path):
    """The rows of `mio0-decode FILE list` as (offset, storage, D, stored length)."""
    out = tmp_path / "listing.txt"
    result = subprocess.run([decode_program, str(path), "list", str(out)], capture_output=True)
    if result.returncode == 1 and result.stdout == b"\nData is not MIO0\n":
        return []  # the program's answer for a file without a block
    assert result.returncode == 0, result.stdout
    lines = out.read_text().splitlines()
    assert lines[0] == "offset\thex_offset\tstorage\tdecompressed_size\tstored_length"
    rows = []
    for line in lines[1:]:
        offset, hex_offset, storage, size, length = line.split("\t")
        assert int(hex_offset, 16) == int(offset)
        rows.append((int(offset), storage, int(size), int(length)))
    return rows


def program_decode(decode_program, path, offset, tmp_path):
    out = tmp_path / "decoded"
    subprocess.run([decode_program, str(path), str(offset), str(out)], check=True)
    return out.read_bytes()
