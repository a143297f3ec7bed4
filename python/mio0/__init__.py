"""MIO0 compressed blocks: find, decompress, compress and put back.

Every function takes any object with the buffer protocol (bytes, bytearray,
memoryview, mmap) without copying it, returns bytes, and releases the
interpreter lock while it works. Failures raise mio0.Error (a ValueError)
with the cause, or mio0.DoesNotFit from put_back().
"""

from mio0._mio0 import (
    Block,
    DoesNotFit,
    Error,
    __version__,
    block_at,
    blocks,
    compress,
    decompress,
    put_back,
    swap_pairs,
)

__all__ = [
    "Block",
    "DoesNotFit",
    "Error",
    "block_at",
    "blocks",
    "compress",
    "decompress",
    "put_back",
    "swap_pairs",
]
