"""compress() and decompress() give back any bytes, in both storages, and
compress() writes the same block as mio0-encode."""

import subprocess

import mio0
import pytest
from conftest import SAMPLES, swapped
from hypothesis import given, settings
from hypothesis import strategies as st

# Random bytes rarely repeat; pieces drawn from a small set do, so the parse
# takes back-references of every length and distance.
repetitive = st.lists(
    st.sampled_from([b"a", b"ab", b"abc", b"\x00" * 7, b"xyzxyzxyz", bytes(range(40)), b"\xff" * 20]),
    max_size=300,
).map(b"".join)
inputs = st.one_of(st.binary(max_size=3000), repetitive)


@settings(max_examples=300, deadline=None)
@given(data=inputs, before=st.binary(max_size=9), after=st.binary(max_size=9))
def test_round_trip_in_both_storages(data, before, after):
    block = mio0.compress(data)
    assert block[:4] == b"MIO0"
    assert mio0.decompress(block) == data

    image = before + block + after
    offset = len(before)
    found = mio0.block_at(image, offset)
    assert (found.offset, found.storage, found.decompressed_size, found.stored_length) == (
        offset,
        "MIO0",
        len(data),
        len(block),
    )
    assert mio0.decompress(image, offset) == data

    # A whole image pair-swapped puts a block that stood at an even offset
    # in pair-swapped storage at the same offset.
    if offset % 2 == 0:
        image_swapped = mio0.swap_pairs(image)
        assert image_swapped == swapped(image)
        assert mio0.block_at(image_swapped, offset).storage == "IM0O"
        assert mio0.block_at(image_swapped, offset).stored_length == len(block)
        assert mio0.decompress(image_swapped, offset) == data
        assert mio0.swap_pairs(image_swapped) == image


@settings(max_examples=40, deadline=None)
@given(data=inputs)
def test_compress_writes_the_block_of_the_program(data, tmp_path_factory, encode_program):
    folder = tmp_path_factory.mktemp("encode")
    (folder / "in").write_bytes(data)
    subprocess.run([encode_program, str(folder / "in"), str(folder / "out")], check=True)
    assert mio0.compress(data) == (folder / "out").read_bytes()


@pytest.mark.parametrize("size", [2 << 20, (2 << 20) + 12345])
def test_compress_of_inputs_parsed_by_threads_writes_the_block_of_the_program(size, tmp_path, encode_program):
    # From 2 MiB on the parse runs on threads; the block must not change.
    text = (SAMPLES / "message.txt").read_bytes()
    data = bytes((text[i % len(text)] + i // 4099) & 0xFF for i in range(size))
    (tmp_path / "in").write_bytes(data)
    subprocess.run([encode_program, str(tmp_path / "in"), str(tmp_path / "out")], check=True)
    block = mio0.compress(data)
    assert block == (tmp_path / "out").read_bytes()
    assert mio0.decompress(block) == data
