# The largest offset the tools take, 4294967295 (0xFFFFFFFF), in a sparse
# file of a little over 4 GiB: a block there is listed and decoded; a block
# at 4294967296 is never listed, since offsets are 32-bit.
. "$(dirname "$0")/lib.sh"

# skip_case REASON: skips the current case, as posix_only does on Windows.
skip_case() {
    echo "SKIP [$current]: $1"
    skipping=1
}

printf 'MIO0\0\0\0\5\0\0\0\22\0\0\0\24\300\0\0\1AB' >block
header=$'offset\thex_offset\tstorage\tdecompressed_size\tstored_length\n'

# sparse_with_block FILE OFFSET: FILE holds the block at OFFSET and zeros
# elsewhere, without using the disk for them; fails when the file system
# cannot hold such a file sparsely.
sparse_with_block() {
    rm -f "$1"
    truncate -s $(($2 + 64)) "$1" 2>/dev/null || return 1
    dd if=block of="$1" bs=1 seek="$2" conv=notrunc status=none 2>/dev/null || return 1
    [ "$(stat -c %s "$1")" -eq $(($2 + 64)) ] || return 1
    # Allocated blocks of 512 bytes: a few, not millions.
    [ "$(stat -c %b "$1")" -lt 4096 ] || return 1
}

begin "a block at 4294967295 is listed and decoded"
if posix_only "sparse files of 4 GiB and dd seek are tested on Linux"; then
    if ! sparse_with_block far 4294967295; then
        skip_case "this file system cannot hold a sparse file of 4 GiB"
    fi
    run "$DECODE" far list far.listing
    expect_status 0
    expect_silent
    printf '%s4294967295\t0xFFFFFFFF\tMIO0\t5\t22\n' "$header" >far.expected
    is_skipping || expect_same far.listing far.expected
    run "$DECODE" far 4294967295 far.out
    expect_status 0
    expect_silent
    printf 'ABABA' >far.out.expected
    is_skipping || expect_same far.out far.out.expected
    rm -f far
fi

begin "a block at 4294967296 is never listed"
if posix_only "sparse files of 4 GiB and dd seek are tested on Linux"; then
    if ! sparse_with_block beyond 4294967296; then
        skip_case "this file system cannot hold a sparse file of 4 GiB"
    fi
    # A block at 0 too, so that the listing has a row and succeeds.
    dd if=block of=beyond conv=notrunc status=none
    run "$DECODE" beyond list beyond.listing
    expect_status 0
    expect_silent
    printf '%s0\t0x00000000\tMIO0\t5\t22\n' "$header" >beyond.expected
    is_skipping || expect_same beyond.listing beyond.expected
    rm -f beyond
fi

summary
