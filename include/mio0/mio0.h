/*
 * libmio0: MIO0 compressed blocks, in normal and in pair-swapped storage.
 *
 * This header is the library's contract. For every function:
 *   - it reads only inside [src, src + src_size) (or through the reader it is
 *     given) and writes only inside [dst, dst + capacity) (or through the
 *     writer it is given), whatever the bytes it reads claim;
 *   - it never prints, never exits, never throws, opens no file and keeps no
 *     global state: any function may run on many threads at once, each on
 *     its own buffers;
 *   - its memory is bounded by what the work needs, stated on each function,
 *     never by what a block's header claims.
 * A null pointer is accepted wherever its size is 0; elsewhere it gives
 * MIO0_INVALID_ARGUMENT. The block format is described in docs/format.md.
 */
#ifndef MIO0_H
#define MIO0_H

#include <stddef.h>
#include <stdint.h>

#include "mio0/version.h" /* MIO0_VERSION_MAJOR, _MINOR, _PATCH, _STRING */

#if defined(_WIN32) && defined(MIO0_SHARED_BUILD)
#define MIO0_API __declspec(dllexport)
#elif defined(__GNUC__) && defined(MIO0_SHARED_BUILD)
#define MIO0_API __attribute__((visibility("default")))
#else
#define MIO0_API
#endif

#ifdef __cplusplus
extern "C" {
#endif


/*
 * Every status of the library, with its value and its text. The enum below,
 * mio0_status_text and the C++ enum mio0::Status all come from this list.
 */
#define MIO0_STATUS_LIST(X)                                                                                  \
    X(OK, Ok, 0, "success")                                                                                  \
    X(HEADER_CUT_SHORT, HeaderCutShort, 1, "fewer than 16 bytes at the offset")                              \
    X(BAD_MAGIC, BadMagic, 2, "the bytes at the offset are neither \"MIO0\" nor \"IM0O\"")                     \
    X(SIZES_WRAP, SizesWrap, 3, "the header's sizes are out of order (P below 16, L below P) or too large")    \
    X(TRUNCATED, Truncated, 4, "the block runs past the end of the input")                                    \
    X(BAD_REFERENCE, BadReference, 5, "a back-reference reaches before the first output byte")                \
    X(OUTPUT_TOO_SMALL, OutputTooSmall, 6, "the output buffer is too small")                                  \
    X(OUT_OF_MEMORY, OutOfMemory, 7, "out of memory")                                                         \
    X(READ_FAILED, ReadFailed, 8, "the reader failed, or the input changed while it was read")                \
    X(WRITE_FAILED, WriteFailed, 9, "the writer failed")                                                      \
    X(STOPPED, Stopped, 10, "the callback stopped the work")                                                  \
    X(INPUT_TOO_LARGE, InputTooLarge, 11, "the input is too large for one block")                             \
    X(DOES_NOT_FIT, DoesNotFit, 12, "the new block is longer than the room it may take")                      \
    X(OUTSIDE_IMAGE, OutsideImage, 13, "the room reaches past the end of the image")                          \
    X(INVALID_ARGUMENT, InvalidArgument, 14, "an invalid argument")                                           \
    X(INTERNAL_FAULT, InternalFault, 15, "internal fault: the placed block does not read back as the block")

#define MIO0_STATUS_ENUMERATOR(c_name, cpp_name, value, text) MIO0_##c_name = value,
typedef enum mio0_status { MIO0_STATUS_LIST(MIO0_STATUS_ENUMERATOR) } mio0_status;
#undef MIO0_STATUS_ENUMERATOR

/* The text of a status, a static string; "unknown status" for a value that
 * is not one. */
MIO0_API const char* mio0_status_text(mio0_status status);

/* The library's version, MIO0_VERSION_STRING of the library that runs. */
MIO0_API const char* mio0_version(void);

/* How a block is stored. */
typedef enum mio0_storage {
    MIO0_STORAGE_NORMAL = 0,  /* starts with "MIO0" */
    MIO0_STORAGE_SWAPPED = 1, /* every byte pair exchanged, starts with "IM0O" */
} mio0_storage;

/* What the library knows of a block that decodes. */
typedef struct mio0_block {
    uint64_t offset;            /* of its first byte in the input */
    mio0_storage storage;
    uint32_t decompressed_size; /* D: the count of bytes it expands to */
    uint32_t pairs_offset;      /* P */
    uint32_t literals_offset;   /* L */
    uint64_t literal_count;     /* N: the count of 1 bits of its layout region */
    uint64_t stored_length;     /* L + N: its extent in the input */
} mio0_block;

/*
 * A source read at positions, for inputs that are not held in memory. The
 * library calls `read` for bytes [position, position + length), all below
 * `size`; it returns 0 once it has copied exactly those bytes, anything
 * else on a failure (the work then ends with MIO0_READ_FAILED).
 *
 * `extend` may be null. Where it is not, `size` is only what is known so
 * far (a pipe): the library calls extend(context, want, &size) before it
 * needs bytes up to `want`, and extend sets `size` to at least `want`, or
 * to all there is when the input ends first; it returns nonzero on a read
 * failure. Positions count from the reader's byte 0.
 */
typedef struct mio0_reader {
    void* context;
    uint64_t size;
    int (*read)(void* context, uint64_t position, uint8_t* bytes, size_t length);
    int (*extend)(void* context, uint64_t want, uint64_t* size);
} mio0_reader;

/* Takes `length` bytes of output in order; returns 0, or nonzero to fail
 * (the work then ends with MIO0_WRITE_FAILED). */
typedef int (*mio0_write_fn)(void* context, const uint8_t* bytes, size_t length);

/* Told each block of a listing; returns 0 to go on, nonzero to stop (the
 * listing then ends with MIO0_STOPPED). */
typedef int (*mio0_found_fn)(void* context, const mio0_block* block);

/*
 * The block at `offset` of [src, src + src_size), in either storage.
 * MIO0_OK exactly when decoding it succeeds: the header is well formed, the
 * whole block (L + N bytes) lies inside the input, and no back-reference
 * reaches before the first output byte. Then *block describes it; after any
 * other status *block is unspecified. Reads at most the block's extent and
 * one byte after it; memory: a few KiB.
 * Statuses: HEADER_CUT_SHORT, BAD_MAGIC, SIZES_WRAP, TRUNCATED,
 * BAD_REFERENCE, OUT_OF_MEMORY, INVALID_ARGUMENT.
 */
MIO0_API mio0_status mio0_block_at(const uint8_t* src, size_t src_size, uint64_t offset, mio0_block* block);

/* The same through a reader; also READ_FAILED. */
MIO0_API mio0_status mio0_block_at_reader(const mio0_reader* reader, uint64_t offset, mio0_block* block);

/*
 * Decodes the block at `offset` of [src, src + src_size) into
 * [dst, dst + capacity): exactly D bytes, where the bytes past the last one
 * that the block produces (its flags or pairs ran out first) are zeros.
 * `block` may be null; when given it describes the block after MIO0_OK.
 * A capacity below D gives MIO0_OUTPUT_TOO_SMALL before anything is
 * written; call mio0_block_at first to learn D. After any failure the
 * content of dst is unspecified, but nothing outside it is written.
 * Memory: a few hundred KiB, whatever D.
 * Statuses: those of mio0_block_at, and OUTPUT_TOO_SMALL.
 */
MIO0_API mio0_status mio0_decode(const uint8_t* src, size_t src_size, uint64_t offset, uint8_t* dst,
                                 size_t capacity, mio0_block* block);

/*
 * Decodes the block at `offset` of the reader's input, passing exactly D
 * bytes to `write` in pieces of at most 256 KiB, zero tail included. The
 * block is checked whole before the first byte goes to `write`, so a block
 * that fails writes nothing. Memory: about 1 MiB, whatever D or the stream
 * sizes. Statuses: those of mio0_block_at_reader, WRITE_FAILED, and
 * READ_FAILED when the input changes between the check and the decode.
 */
MIO0_API mio0_status mio0_decode_reader(const mio0_reader* reader, uint64_t offset, mio0_write_fn write,
                                        void* write_context, mio0_block* block);

/*
 * Tells `found` every offset below 2^32 of the input at which a block
 * decodes (mio0_block_at gives MIO0_OK there), in increasing order, in
 * either storage; blocks may overlap. Time grows with the input, not with
 * the count of candidates; memory is under 16 MiB (1 MiB a GiB of input
 * for a table of 1-bit counts). MIO0_OK also when there is no block.
 * Statuses: STOPPED, OUT_OF_MEMORY, INVALID_ARGUMENT, and READ_FAILED for
 * the reader form, whose `extend` must be null (the size is known).
 */
MIO0_API mio0_status mio0_find_blocks(const uint8_t* src, size_t src_size, mio0_found_fn found, void* context);
MIO0_API mio0_status mio0_find_blocks_reader(const mio0_reader* reader, mio0_found_fn found, void* context);

/* The largest input one block can hold: D is a 32-bit field, and the
 * layout region must stay below 2^29 bytes. */
#define MIO0_MAX_ENCODE_INPUT 4294967263u

/* The largest block that mio0_encode writes for `src_size` bytes; 0 when
 * src_size is too large for a block (above MIO0_MAX_ENCODE_INPUT). */
MIO0_API size_t mio0_encode_bound(size_t src_size);

/*
 * Compresses [src, src + src_size) into one block in normal storage, in
 * [dst, dst + capacity), and sets *written to its length. The parse is
 * optimal (the fewest bits of all the ways to cut the input into literals
 * and back-references) and deterministic: the same input gives the same
 * bytes with any count of threads. `threads` 0 or 1 starts no thread; 2 or
 * more let inputs of 2 MiB and more be parsed by a pipeline of threads.
 * A capacity of mio0_encode_bound(src_size) is always enough; a smaller
 * one that the block does not fit gives OUTPUT_TOO_SMALL. *written is 0
 * after a failure. Memory: about the input, twice the block and 16 MiB.
 * Statuses: INPUT_TOO_LARGE, OUTPUT_TOO_SMALL, OUT_OF_MEMORY,
 * INVALID_ARGUMENT.
 */
MIO0_API mio0_status mio0_encode(const uint8_t* src, size_t src_size, uint8_t* dst, size_t capacity,
                                 size_t* written, unsigned threads);

/*
 * The block of mio0_encode, the same bytes for the same input with any
 * count of threads, passed to `write` in order instead of into a buffer:
 * in pieces of 256 KiB, the last one 256 KiB or shorter, on the calling
 * thread, once the parse is complete. Nothing goes to `write` before, so a
 * failure other than WRITE_FAILED has written nothing; after WRITE_FAILED
 * the bytes already taken are the start of the block only. The literals
 * are gathered from src as they are written, so src must not change until
 * the call returns; they are never held: memory is the block's layout
 * region (at most an eighth of src_size) and its pairs (two bytes a pair),
 * under three quarters of src_size together on any input, and about
 * 16 MiB; never the block's length. `written` may be null; otherwise
 * *written is the block's length after MIO0_OK, 0 after a failure.
 * Statuses: INPUT_TOO_LARGE, OUT_OF_MEMORY, WRITE_FAILED, INVALID_ARGUMENT.
 */
MIO0_API mio0_status mio0_encode_writer(const uint8_t* src, size_t src_size, mio0_write_fn write,
                                        void* write_context, uint64_t* written, unsigned threads);

/* Room for a put-back: the stored length of the block that is there. */
#define MIO0_ROOM_OF_BLOCK UINT64_MAX

/*
 * What putting a block back changes in the image: `write_length` bytes
 * (the ones mio0_put_back wrote to dst) at `offset`, then `zero_length`
 * zeros. Nothing else of the image changes; all of it lies inside the
 * room. On MIO0_DOES_NOT_FIT, `new_length` and `room` tell the new block's
 * length and the bytes it may take.
 */
typedef struct mio0_patch {
    uint64_t offset;
    uint64_t write_length;
    uint64_t zero_length;
    uint64_t new_length;
    uint64_t room;
    mio0_storage storage; /* the storage of the old block, and of the new */
} mio0_patch;

/* The capacity that mio0_put_back needs for a block of `block_size` bytes. */
MIO0_API size_t mio0_put_back_bound(size_t block_size);

/*
 * Puts `block` (a block in normal storage, as mio0_encode writes it) in
 * place of the block that decodes at `offset` of the image, in that block's
 * storage. The region it may take is `room` bytes from `offset`, or the old
 * block's stored length with MIO0_ROOM_OF_BLOCK; the new block comes first,
 * then zeros to the end of the region. In pair-swapped storage a block byte
 * b lies at b ^ 1 of the region when that is inside the image: where the
 * region has an odd length and a byte after it, that byte stays, so the
 * region holds one byte less of the block, unless the block's last byte is
 * that byte already. A pure function: it reads the image, writes the bytes
 * to place at `offset` into [dst, dst + capacity) and describes them in
 * *patch; the caller writes them. The placement is read back through the
 * decoder's own storage rule and check before MIO0_OK is returned.
 * Memory: a few KiB.
 * Statuses: those of mio0_block_at for the old block, and for `block`
 * itself (a block that does not decode on its own); DOES_NOT_FIT;
 * OUTSIDE_IMAGE (room past the image's end); OUTPUT_TOO_SMALL (capacity
 * below mio0_put_back_bound); INVALID_ARGUMENT (also a block in
 * pair-swapped storage); INTERNAL_FAULT, which would be a fault of the
 * library: the placement did not read back.
 */
MIO0_API mio0_status mio0_put_back(const uint8_t* image, size_t image_size, uint64_t offset, const uint8_t* block,
                                   size_t block_size, uint64_t room, uint8_t* dst, size_t capacity,
                                   mio0_patch* patch);
MIO0_API mio0_status mio0_put_back_reader(const mio0_reader* image, uint64_t offset, const uint8_t* block,
                                          size_t block_size, uint64_t room, uint8_t* dst, size_t capacity,
                                          mio0_patch* patch);

/*
 * mio0_put_back_reader with the `write_length` bytes to place passed to
 * `write` in order, in pieces of at most 16 KiB, instead of into a buffer:
 * memory is a few KiB whatever the block's length. The placement is read
 * back and checked before the first call of `write`, so any status but
 * WRITE_FAILED has written nothing. With a null `write` nothing is written:
 * the call only checks the put-back and describes it in *patch, as a plan
 * for a caller that must know the outcome before it starts to write.
 * Statuses: those of mio0_put_back_reader except OUTPUT_TOO_SMALL, and
 * WRITE_FAILED.
 */
MIO0_API mio0_status mio0_put_back_writer(const mio0_reader* image, uint64_t offset, const uint8_t* block,
                                          size_t block_size, uint64_t room, mio0_write_fn write,
                                          void* write_context, mio0_patch* patch);

/* Exchanges bytes 0 and 1, 2 and 3, and so on, in place; with an odd length
 * the last byte stays. Applying it twice gives back the first bytes. */
MIO0_API void mio0_swap_pairs(uint8_t* bytes, size_t length);

#ifdef __cplusplus
}
#endif

#endif /* MIO0_H */
