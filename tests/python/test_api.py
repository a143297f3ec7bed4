"""The module's face: every cause raises its exception, the buffers it
takes, Block, put_back's rules, the version, and the interpreter lock."""

import array
import mmap
import pickle
import subprocess
import threading
import time

import mio0
import pytest
from conftest import SAMPLES, make_block

TEXT = (SAMPLES / "message.txt").read_bytes()
BLOCK = mio0.compress(TEXT)


def header(d, p, l, magic=b"MIO0"):
    return magic + d.to_bytes(4, "big") + p.to_bytes(4, "big") + l.to_bytes(4, "big")


# (name, data, offset, status): each cause of a failed block_at/decompress.
CAUSES = [
    ("15 bytes", BLOCK[:15], 0, "HeaderCutShort"),
    ("offset at the end", BLOCK, len(BLOCK), "HeaderCutShort"),
    ("offset far past the end", BLOCK, 1 << 40, "HeaderCutShort"),
    ("magic", b"MI00" + BLOCK[4:], 0, "BadMagic"),
    ("magic off by one", b"x" + BLOCK, 0, "BadMagic"),
    ("P below 16", header(1, 15, 15) + b"\x80a", 0, "SizesWrap"),
    ("L below P", header(1, 18, 17) + b"\x80\x00a", 0, "SizesWrap"),
    ("last byte missing", BLOCK[:-1], 0, "Truncated"),
    ("pairs past the end", header(9, 17, 1000) + b"\x00", 0, "Truncated"),
    ("reference before the output", make_block([(3, 1), 0x41]), 0, "BadReference"),
    ("reference one too far", make_block([0x41, 0x42, (3, 3)]), 0, "BadReference"),
]


@pytest.mark.parametrize("name, data, offset, status", CAUSES, ids=[case[0] for case in CAUSES])
def test_every_cause_of_a_missing_block_raises_error(name, data, offset, status):
    for call in (mio0.block_at, mio0.decompress):
        with pytest.raises(mio0.Error) as caught:
            call(data, offset)
        assert caught.value.status == status
        assert str(caught.value).startswith(f"offset {offset}: ")
        assert len(str(caught.value)) > len(f"offset {offset}: ") + 5
    # put_back looks at the old block before it encodes anything.
    with pytest.raises(mio0.Error) as caught:
        mio0.put_back(data, offset, b"new")
    assert caught.value.status == status


def test_error_is_a_value_error_and_survives_pickling():
    assert issubclass(mio0.Error, ValueError)
    assert issubclass(mio0.DoesNotFit, mio0.Error)
    with pytest.raises(ValueError):
        mio0.decompress(b"")
    error = mio0.DoesNotFit("does not fit", 10, 4)
    again = pickle.loads(pickle.dumps(error))
    assert (str(again), again.status, again.new_length, again.room) == ("does not fit", "DoesNotFit", 10, 4)


def test_does_not_fit_carries_the_lengths_and_leaves_the_image():
    image = bytearray(b"<<" + mio0.compress(b"a" * 100) + b">>")
    before = bytes(image)
    new = bytes(range(256))
    with pytest.raises(mio0.DoesNotFit) as caught:
        mio0.put_back(image, 2, new)
    assert caught.value.status == "DoesNotFit"
    assert caught.value.new_length == len(mio0.compress(new))
    assert caught.value.room == len(image) - 4
    assert str(caught.value.new_length) in str(caught.value)
    with pytest.raises(mio0.DoesNotFit) as caught:
        mio0.put_back(image, 2, new, room=len(image) - 2)
    assert caught.value.room == len(image) - 2
    assert image == before


def test_room_past_the_image_raises_outside_image():
    image = b"<<" + BLOCK + b">>"
    with pytest.raises(mio0.Error) as caught:
        mio0.put_back(image, 2, b"x", room=len(image) - 1)
    assert caught.value.status == "OutsideImage"
    assert mio0.decompress(mio0.put_back(image, 2, b"x", room=len(image) - 2), 2) == b"x"


def test_put_back_uses_a_larger_room_and_zeros_the_rest():
    image = b"<<" + mio0.compress(b"a" * 50) + bytes(300) + b">>"
    new = bytes(range(200))
    room = len(image) - 4
    result = mio0.put_back(image, 2, new, room=room)
    length = len(mio0.compress(new))
    assert result[:2] == b"<<" and result[-2:] == b">>"
    assert result[2 + length : 2 + room] == bytes(room - length)
    assert mio0.decompress(result, 2) == new


def test_too_large_an_input_raises_input_too_large(tmp_path):
    # 4294967264 bytes and more cannot be one block; a sparse file mapped
    # gives that many without memory, and nothing of it is read.
    path = tmp_path / "large"
    with open(path, "wb") as file:
        file.truncate(4294967264)
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        with pytest.raises(mio0.Error) as caught:
            mio0.compress(mapped)
        assert caught.value.status == "InputTooLarge"
        with pytest.raises(mio0.Error) as caught:
            mio0.put_back(BLOCK, 0, mapped)
        assert caught.value.status == "InputTooLarge"
    path.unlink()


def test_any_buffer_is_taken(tmp_path):
    image = b"pad" + BLOCK
    path = tmp_path / "image"
    path.write_bytes(image)
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        views = [image, bytearray(image), memoryview(image), array.array("B", image), mapped,
                 memoryview(b"xx" + image)[2:]]
        for view in views:
            assert mio0.decompress(view, 3) == TEXT
            assert mio0.block_at(view, 3) == mio0.block_at(image, 3)
            assert mio0.blocks(view) == [mio0.block_at(image, 3)]
            assert mio0.swap_pairs(view) == mio0.swap_pairs(image)
            assert mio0.put_back(view, 3, b"new") == mio0.put_back(image, 3, b"new")
        assert mio0.compress(memoryview(TEXT)) == BLOCK
        # A typed array is taken as its bytes.
        assert mio0.compress(array.array("H", b"abcd")) == mio0.compress(b"abcd")


def test_what_is_not_a_plain_buffer_is_refused():
    with pytest.raises(BufferError):
        mio0.decompress(memoryview(b"x" + BLOCK)[::2])
    with pytest.raises(TypeError):
        mio0.decompress(TEXT.decode())
    with pytest.raises(TypeError):
        mio0.decompress(BLOCK, -1)
    with pytest.raises(TypeError):
        mio0.put_back(BLOCK, 0, b"x", room=-1)


def test_a_wrong_argument_is_refused_without_printing_the_buffers():
    # A refused argument's message names that argument only: it never
    # holds the repr of a large image passed beside it.
    image = bytes(1 << 22)
    calls = [
        lambda: mio0.decompress(image, -1),
        lambda: mio0.block_at(image, "0"),
        lambda: mio0.put_back(image, 0, b"x", room=-1),
        lambda: mio0.put_back(image, 0, "x"),
        lambda: mio0.compress(1234),
    ]
    for call in calls:
        with pytest.raises(TypeError) as caught:
            call()
        assert len(str(caught.value)) < 200


def test_offsets_and_rooms_past_64_bits_are_past_the_end():
    for offset in (1 << 64, 1 << 70):
        with pytest.raises(mio0.Error) as caught:
            mio0.decompress(BLOCK, offset)
        assert caught.value.status == "HeaderCutShort"
        assert str(caught.value).startswith(f"offset {offset}: ")
    # A room of 2**64 - 1 bytes is a room like any other, past every image:
    # only None means the old block's length.
    image = b"<<" + BLOCK + b">>"
    for room in ((1 << 64) - 1, 1 << 64):
        with pytest.raises(mio0.Error) as caught:
            mio0.put_back(image, 2, b"x", room=room)
        assert caught.value.status == "OutsideImage"


def test_a_buffer_in_use_cannot_be_resized():
    # The view is held for the whole call; a bytearray being read is never
    # reallocated under the library.
    data = bytearray(BLOCK)
    view = memoryview(data)
    with pytest.raises(BufferError):
        data.extend(b"x")
    view.release()


def test_block_prints_readably_and_compares_by_value():
    block = mio0.block_at(b"ab" + BLOCK, 2)
    assert repr(block) == f"mio0.Block(offset=2, storage='MIO0', decompressed_size={len(TEXT)}, stored_length={len(BLOCK)})"
    assert (block.offset, block.storage, block.decompressed_size, block.stored_length) == (2, "MIO0", len(TEXT), len(BLOCK))
    assert block == mio0.block_at(b"ab" + BLOCK, 2)
    assert block != mio0.block_at(b"abcd" + BLOCK, 4)
    assert block != (2, "MIO0")
    assert len({block, mio0.block_at(b"ab" + BLOCK, 2)}) == 1
    with pytest.raises(AttributeError):
        block.offset = 3


def test_swap_pairs_keeps_an_odd_last_byte():
    assert mio0.swap_pairs(b"") == b""
    assert mio0.swap_pairs(b"a") == b"a"
    assert mio0.swap_pairs(b"abcde") == b"badce"


def test_empty_input_compresses_to_an_empty_block():
    block = mio0.compress(b"")
    assert mio0.decompress(block) == b""
    assert mio0.block_at(block, 0).decompressed_size == 0


def test_version_is_the_programs(decode_program):
    shown = subprocess.run([decode_program, "--version"], capture_output=True, text=True).stdout
    assert mio0.__version__ and mio0.__version__ in shown


def test_the_interpreter_runs_other_threads_while_the_library_works():
    # Were the lock held, the main thread would stand still for the whole of
    # compress(): one gap between its steps as long as the call. With it
    # released the main thread keeps stepping, and its longest gap is a
    # scheduling hiccup.
    data = bytes((i * 7919 >> 3) & 0xFF for i in range(4 << 20))
    span = {}

    def work():
        start = time.perf_counter()
        mio0.compress(data)
        span["seconds"] = time.perf_counter() - start

    worker = threading.Thread(target=work)
    longest = 0.0
    last = time.perf_counter()
    worker.start()
    while worker.is_alive():
        now = time.perf_counter()
        longest = max(longest, now - last)
        last = now
    worker.join()
    assert longest < span["seconds"] / 2, f"the main thread stood still {longest:.3f} s of {span['seconds']:.3f} s"
