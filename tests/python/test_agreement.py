"""blocks() agrees with `mio0-decode FILE list`, decompress() with
`mio0-decode FILE OFFSET`, and put_back() with `mio0-encode IN IMAGE OFFSET`,
on the samples and on images made here."""

import subprocess

import mio0
import pytest
from conftest import SAMPLES, listing, make_block, program_decode, swapped
from hypothesis import given, settings
from hypothesis import strategies as st


def rows(image):
    return [(b.offset, b.storage, b.decompressed_size, b.stored_length) for b in mio0.blocks(image)]


def check_against_programs(image, path, decode_program, tmp_path):
    path.write_bytes(image)
    expected = listing(decode_program, path, tmp_path)
    assert rows(image) == expected
    for offset, *_ in expected:
        assert mio0.decompress(image, offset) == program_decode(decode_program, path, offset, tmp_path)


@pytest.mark.parametrize("name", ["sample.bin", "sample-swapped.bin"])
def test_samples(name, decode_program, tmp_path):
    image = (SAMPLES / name).read_bytes()
    assert rows(image), "each sample holds a block"
    check_against_programs(image, tmp_path / name, decode_program, tmp_path)


def made_image():
    """Blocks in both storages at even and odd offsets, overlapping ones,
    and things that look like blocks but do not decode."""
    text = (SAMPLES / "message.txt").read_bytes()
    block = mio0.compress(text)
    tiny = make_block([0x41, 0x42, (5, 2), 0x43])
    bad_reference = make_block([(3, 1), 0x41])
    truncated = mio0.compress(b"truncated " * 20)[:-1]
    pieces = [
        b"head", block, b"\x00" * 3, tiny, b"MIO0", b"x" * 5,
        bad_reference, b"IM0O" + bytes(12), truncated, b"tail" * 10,
    ]
    image = bytearray(b"".join(pieces))
    # A pair-swapped block at an even and one reached from an odd offset.
    image += bytes(len(image) % 2) + swapped(tiny) + b"!" + swapped(block + b"z")
    # A block inside the literals of another: offsets overlap.
    image += make_block([*b"MIO0", *(0, 0, 0, 3, 0, 0, 0, 17, 0, 0, 0, 17, 0xE0), *b"abc"])
    return bytes(image)


def test_made_image(decode_program, tmp_path):
    image = made_image()
    found = rows(image)
    assert {storage for _, storage, _, _ in found} == {"MIO0", "IM0O"}
    assert len(found) >= 5
    check_against_programs(image, tmp_path / "image", decode_program, tmp_path)


pieces = st.one_of(
    st.binary(max_size=40),
    st.sampled_from([b"MIO0", b"IM0O"]),
    st.binary(max_size=200).map(mio0.compress),
    st.binary(max_size=200).map(lambda data: swapped(mio0.compress(data))),
    st.binary(max_size=200).map(lambda data: mio0.compress(data)[:-3]),
)


@settings(max_examples=25, deadline=None)
@given(parts=st.lists(pieces, max_size=8))
def test_images_made_of_blocks_and_noise(parts, decode_program, tmp_path_factory):
    folder = tmp_path_factory.mktemp("image")
    check_against_programs(b"".join(parts), folder / "image", decode_program, folder)


@pytest.mark.parametrize("storage", ["MIO0", "IM0O"])
@pytest.mark.parametrize("offset", [100, 101])
@pytest.mark.parametrize("new_data", [b"short", b"same length?", (SAMPLES / "message.txt").read_bytes()[:200]])
@pytest.mark.parametrize("at_end", [False, True])
@pytest.mark.parametrize("old_parity", [0, 1])
def test_put_back(storage, offset, new_data, at_end, old_parity, encode_program, tmp_path):
    text = (SAMPLES / "message.txt").read_bytes()
    old = next(block for block in (mio0.compress(text[:n]) for n in range(250, 350)) if len(block) % 2 == old_parity)
    tail = b"" if at_end else b"after" * 7
    # Pair-swapped storage starts at the block's first byte, whatever the
    # parity of its offset; with an odd length its last byte lies in the
    # byte after it, when there is one.
    stored = old + tail if storage == "MIO0" else swapped(old + tail)
    image = b"." * offset + stored
    assert mio0.block_at(image, offset).storage == storage
    (tmp_path / "in").write_bytes(new_data)
    (tmp_path / "image").write_bytes(image)
    result = subprocess.run([encode_program, str(tmp_path / "in"), str(tmp_path / "image"), str(offset)],
                            capture_output=True)
    try:
        new_image = mio0.put_back(image, offset, new_data)
    except mio0.DoesNotFit as error:
        assert result.returncode == 1
        assert f"{error.new_length} bytes, room for {error.room}".encode() in result.stdout
        assert (tmp_path / "image").read_bytes() == image
        return
    assert result.returncode == 0, result.stdout
    assert new_image == (tmp_path / "image").read_bytes()
    assert len(new_image) == len(image)
    assert mio0.block_at(new_image, offset).storage == storage
    assert mio0.decompress(new_image, offset) == new_data
