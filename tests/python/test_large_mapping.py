"""An mmap of a sparse 8 GiB file: blocks() and decompress() work on the
mapping in place. Each check runs in a fresh interpreter whose private
memory is capped (RLIMIT_DATA), so a copy of the data or of any large part
of it fails; its peak resident memory is reported by getrusage."""

import mmap
import os
import subprocess
import sys
import textwrap

import mio0
import pytest
from conftest import SAMPLES, swapped

SIZE = 8 << 30
TEXT = (SAMPLES / "message.txt").read_bytes()
# Offsets of the blocks written into the sparse file, and their storage.
PLACED = [(0, "MIO0"), (4096 + 1, "MIO0"), (65536, "IM0O"), (0xF0000001, "MIO0"), (0xFFFFFF00, "IM0O")]
BEYOND_LISTING = (1 << 32) + 64  # decodes, but offsets from 2^32 on are not listed


@pytest.fixture(scope="module")
def sparse_image(tmp_path_factory):
    path = tmp_path_factory.mktemp("sparse") / "image"
    block = mio0.compress(TEXT)
    with open(path, "wb") as file:
        file.truncate(SIZE)
        for offset, storage in PLACED + [(BEYOND_LISTING, "MIO0")]:
            file.seek(offset)
            file.write(block if storage == "MIO0" else swapped(block))
    yield path, len(block)
    path.unlink()


def run_capped(script, path):
    """Runs `script` with `mapped`, an mmap of the file, and returns the
    lines it prints. Private memory (heap and anonymous mappings) is capped
    at 256 MiB; the file's own pages are the mapping's and not counted."""
    prologue = textwrap.dedent(f"""
        import mmap, resource, mio0
        cap = 256 << 20
        resource.setrlimit(resource.RLIMIT_DATA, (cap, cap))
        file = open({str(path)!r}, "rb")
        mapped = mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)
        """)
    epilogue = textwrap.dedent("""
        print("peak_kib", resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
        print("anon_kib", [line.split()[1] for line in open("/proc/self/status") if line.startswith("RssAnon")][0])
        """)
    result = subprocess.run([sys.executable, "-c", prologue + textwrap.dedent(script) + epilogue],
                            capture_output=True, text=True, env=os.environ)
    assert result.returncode == 0, result.stderr
    return dict(line.split(" ", 1) for line in result.stdout.splitlines())


def test_decompress_reads_only_the_block(sparse_image):
    path, length = sparse_image
    out = run_capped(f"""
        for offset in {[offset for offset, _ in PLACED] + [BEYOND_LISTING]}:
            assert mio0.decompress(mapped, offset) == {TEXT!r}, offset
            assert mio0.block_at(mapped, offset).stored_length == {length}
        print("done", 1)
        """, path)
    assert out["done"] == "1"
    # Nothing but the blocks' pages is read: the peak stays that of an
    # interpreter that has loaded the module.
    assert int(out["peak_kib"]) < 64 << 10


def test_blocks_lists_the_mapping_in_place(sparse_image):
    path, length = sparse_image
    out = run_capped("""
        print("found", [(b.offset, b.storage, b.decompressed_size, b.stored_length) for b in mio0.blocks(mapped)])
        """, path)
    expected = [(offset, storage, len(TEXT), length) for offset, storage in PLACED]
    assert out["found"] == repr(expected)
    # The listing reads every page below 4 GiB, which count as resident
    # while mapped; the private memory stays small.
    assert int(out["anon_kib"]) < 64 << 10
