"""MIO0 compressed blocks: find, decompress, compress and put back."""

import sys
from typing import Literal, final

if sys.version_info >= (3, 12):
    from collections.abc import Buffer
else:
    from typing_extensions import Buffer

__version__: str

class Error(ValueError):
    """A MIO0 operation failed; ``status`` names the cause ("BadMagic", ...)."""

    status: str | None
    def __init__(self, message: str, status: str | None = None) -> None: ...

class DoesNotFit(Error):
    """The new block is longer than the room it may take in the image."""

    new_length: int | None
    room: int | None
    def __init__(self, message: str, new_length: int | None = None, room: int | None = None) -> None: ...

@final
class Block:
    """A block that decodes, found by block_at() or blocks()."""

    @property
    def offset(self) -> int: ...
    @property
    def storage(self) -> Literal["MIO0", "IM0O"]: ...
    @property
    def decompressed_size(self) -> int: ...
    @property
    def stored_length(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

def decompress(data: Buffer, offset: int = 0) -> bytes:
    """Decompress the block at ``offset`` of ``data``, in either storage."""

def compress(data: Buffer) -> bytes:
    """Compress ``data`` into one block in normal storage ("MIO0")."""

def block_at(data: Buffer, offset: int) -> Block:
    """The block at ``offset`` of ``data``; mio0.Error when none decodes there."""

def blocks(data: Buffer) -> list[Block]:
    """Every block of ``data``, in increasing order of offset."""

def put_back(image: Buffer, offset: int, data: Buffer, room: int | None = None) -> bytes:
    """A copy of ``image`` with ``data``, compressed, in place of the block at ``offset``."""

def swap_pairs(data: Buffer) -> bytes:
    """A copy of ``data`` with every pair of bytes exchanged."""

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
