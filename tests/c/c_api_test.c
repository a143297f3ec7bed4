/*
 * The C interface, compiled as C99: every status each function lists, from
 * hand-built blocks; capacities one byte short with a canary after the
 * output; empty and null buffers; offsets at and past the end; the reader
 * forms with a failing reader and with a pipe-like one that delivers bytes
 * only when asked. Prints one line per failed check and exits 1 if any.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mio0/mio0.h"

/* Counts failed checks; main exits 1 when it is not zero. */
static int failures = 0;
/* The case name printed in each failure line; each group sets it before its checks. */
static const char* current = "";

/* The do/while(0) makes the macro one statement, so it can follow an if without braces, as in
   test_readers. */
#define CHECK(cond)                                                                    \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            printf("FAIL [%s] %s:%d: %s\n", current, __FILE__, __LINE__, #cond);       \
            ++failures;                                                                \
        }                                                                              \
    } while (0)

/* Evaluates got once into got_ and prints both its number and its text. */
#define CHECK_STATUS(got, want)                                                                                \
    do {                                                                                                       \
        const mio0_status got_ = (got);                                                                        \
        if (got_ != (want)) {                                                                                  \
            printf("FAIL [%s] %s:%d: %s gave %d (%s), expected %s\n", current, __FILE__, __LINE__, #got,     \
                   (int)got_, mio0_status_text(got_), #want);                                                  \
            ++failures;                                                                                        \
        }                                                                                                      \
    } while (0)

/* ---- a tiny block writer: header, layout bits, pair words, literals ---- */

static void put_be32(uint8_t* at, uint32_t value)
{
    /* Header fields are stored big-endian, most significant byte first. */
    at[0] = (uint8_t)(value >> 24);
    at[1] = (uint8_t)(value >> 16);
    at[2] = (uint8_t)(value >> 8);
    at[3] = (uint8_t)value;
}

/* flags: '1' a literal, '0' a pair, in order. pairs: {length, distance}.
 * Returns the block's length in `out`. */
static size_t write_block(uint8_t* out, uint32_t decompressed_size, const char* flags, const unsigned (*pairs)[2],
                          size_t pair_count, const char* literals)
{
    /* One layout bit per flag, rounded up to whole bytes. For "110" that is 1 byte, so P = 17, L =
       19 with one pair, and the block with "AB" is 21 bytes. */
    const size_t flag_count = strlen(flags);
    const size_t layout = (flag_count + 7) / 8;
    const size_t p = 16 + layout;
    const size_t l = p + 2 * pair_count;
    size_t k;
    memcpy(out, "MIO0", 4);
    put_be32(out + 4, decompressed_size);
    put_be32(out + 8, (uint32_t)p);
    put_be32(out + 12, (uint32_t)l);
    /* The layout is cleared first because only the 1 bits are set below; a 0 bit marks a pair. */
    memset(out + 16, 0, layout);
    for (k = 0; k < flag_count; ++k)
        if (flags[k] == '1')
            out[16 + k / 8] = (uint8_t)(out[16 + k / 8] | (0x80u >> (k % 8)));
    for (k = 0; k < pair_count; ++k) {
        /* length − 3 goes in the top four bits and distance − 1 in the low twelve. For example {3,
           2} gives 0x0001 and {4, 1} gives 0x1000. */
        const unsigned word = (pairs[k][0] - 3) << 12 | (pairs[k][1] - 1);
        out[p + 2 * k] = (uint8_t)(word >> 8);
        out[p + 2 * k + 1] = (uint8_t)word;
    }
    /* Literals are taken up to the terminating NUL, so a literal can never be zero here. The
       64-byte fixtures must hold the whole block. */
    memcpy(out + l, literals, strlen(literals));
    return l + strlen(literals);
}

/* Swaps bytes 0/1, 2/3 and so on, leaving an odd last byte in place, as in the 21-byte good block. */
static void swap_copy(uint8_t* out, const uint8_t* in, size_t size)
{
    size_t k;
    memcpy(out, in, size);
    for (k = 0; k + 1 < size; k += 2) {
        const uint8_t t = out[k];
        out[k] = out[k + 1];
        out[k + 1] = t;
    }
}

/* ---- fixtures ---- */

static const unsigned ab_pair[1][2] = {{3, 2}};
static uint8_t good[64];        /* "ABABA": two literals, then length 3 at distance 2 */
static size_t good_size;
static uint8_t swapped[64];     /* the same, pair-swapped */
/* Same tokens as good but D = 8: the flags run out after 5 bytes, and the last three are expected
   as zeros. */
static uint8_t zero_tail[64];   /* "ABABA" then three zeros: D = 8, the flags run out */
static size_t zero_tail_size;
static uint8_t bad_magic[64];
/* P = 15 lies inside the 16-byte header. */
static uint8_t sizes_wrap[64];  /* P = 15 */
/* L = 16 while P = 17. */
static uint8_t l_below_p[64];   /* L = P - 1 */
/* One literal produced when distance 2 is asked for, with D = 4. */
static uint8_t bad_reference[64]; /* one literal, then distance 2 */
static size_t bad_reference_size;

/* Must run before any test, since every test reads these shared buffers; main calls it first. */
static void make_fixtures(void)
{
    good_size = write_block(good, 5, "110", ab_pair, 1, "AB");
    swap_copy(swapped, good, good_size);
    zero_tail_size = write_block(zero_tail, 8, "110", ab_pair, 1, "AB");
    memcpy(bad_magic, good, good_size);
    /* Changing the last magic byte spoils both the normal and the pair-swapped magic. */
    bad_magic[3] = 'X';
    memcpy(sizes_wrap, good, good_size);
    put_be32(sizes_wrap + 8, 15);
    memcpy(l_below_p, good, good_size);
    put_be32(l_below_p + 12, 16);
    bad_reference_size = write_block(bad_reference, 4, "10", ab_pair, 1, "A");
}

/* ---- block_at and decode: a table of inputs and statuses ---- */

typedef struct {
    /* produced_size is both D and the exact capacity passed to mio0_decode. storage and
       stored_length are checked only on MIO0_OK. */
    const char* name;
    const uint8_t* src;
    size_t size;
    uint64_t offset;
    mio0_status status;
    const char* produced; /* the bytes decoded on MIO0_OK, zero tail included */
    size_t produced_size;
    mio0_storage storage;
    uint64_t stored_length;
} decode_case;

static void test_block_at_and_decode(void)
{
    /* "offset leaving 15 bytes" has 21 − 6 = 15 bytes, one short of a header. "pairs cut" has 18
       bytes, below L = 19. "last literal cut" has 20. */
    const decode_case cases[] = {
        {"normal block", good, good_size, 0, MIO0_OK, "ABABA", 5, MIO0_STORAGE_NORMAL, 21},
        {"pair-swapped block, odd last byte in place", swapped, good_size, 0, MIO0_OK, "ABABA", 5,
         MIO0_STORAGE_SWAPPED, 21},
        {"zero tail after the flags run out", zero_tail, zero_tail_size, 0, MIO0_OK, "ABABA\0\0\0", 8,
         MIO0_STORAGE_NORMAL, 21},
        {"15 bytes", good, 15, 0, MIO0_HEADER_CUT_SHORT, NULL, 0, MIO0_STORAGE_NORMAL, 0},
        {"empty buffer", good, 0, 0, MIO0_HEADER_CUT_SHORT, NULL, 0, MIO0_STORAGE_NORMAL, 0},
        {"null with size 0", NULL, 0, 0, MIO0_HEADER_CUT_SHORT, NULL, 0, MIO0_STORAGE_NORMAL, 0},
        {"offset at the end", good, good_size, 21, MIO0_HEADER_CUT_SHORT, NULL, 0, MIO0_STORAGE_NORMAL, 0},
        {"offset past the end", good, good_size, 22, MIO0_HEADER_CUT_SHORT, NULL, 0, MIO0_STORAGE_NORMAL, 0},
        {"largest offset", good, good_size, UINT64_MAX, MIO0_HEADER_CUT_SHORT, NULL, 0, MIO0_STORAGE_NORMAL, 0},
        {"offset leaving 15 bytes", good, good_size, 6, MIO0_HEADER_CUT_SHORT, NULL, 0, MIO0_STORAGE_NORMAL, 0},
        {"null with a size", NULL, 21, 0, MIO0_INVALID_ARGUMENT, NULL, 0, MIO0_STORAGE_NORMAL, 0},
        {"neither magic", bad_magic, good_size, 0, MIO0_BAD_MAGIC, NULL, 0, MIO0_STORAGE_NORMAL, 0},
        {"magic not at the offset", good, good_size, 1, MIO0_BAD_MAGIC, NULL, 0, MIO0_STORAGE_NORMAL, 0},
        {"P below 16", sizes_wrap, good_size, 0, MIO0_SIZES_WRAP, NULL, 0, MIO0_STORAGE_NORMAL, 0},
        {"L below P", l_below_p, good_size, 0, MIO0_SIZES_WRAP, NULL, 0, MIO0_STORAGE_NORMAL, 0},
        {"last literal cut", good, good_size - 1, 0, MIO0_TRUNCATED, NULL, 0, MIO0_STORAGE_NORMAL, 0},
        {"pairs cut", good, 18, 0, MIO0_TRUNCATED, NULL, 0, MIO0_STORAGE_NORMAL, 0},
        {"back-reference before the start", bad_reference, bad_reference_size, 0, MIO0_BAD_REFERENCE, NULL, 0,
         MIO0_STORAGE_NORMAL, 0},
    };
    size_t k;
    for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const decode_case* c = &cases[k];
        mio0_block block;
        /* Room for the largest D here, 8, with the canary after it. */
        uint8_t dst[16 + 1];
        current = c->name;
        CHECK_STATUS(mio0_block_at(c->src, c->size, c->offset, &block), c->status);
        if (c->status == MIO0_OK) {
            CHECK(block.offset == c->offset);
            CHECK(block.storage == c->storage);
            CHECK(block.decompressed_size == c->produced_size);
            CHECK(block.stored_length == c->stored_length);
            /* Every MIO0_OK case has the two literals "AB". */
            CHECK(block.literal_count == 2);
        }
        /* Decode with exactly D bytes, then one byte fewer: a canary after
         * the capacity must stay, and one byte short is refused. */
        memset(dst, 0xA5, sizeof dst);
        /* In failing cases the capacity is 0, yet the block's own status is expected rather than
           MIO0_OUTPUT_TOO_SMALL. */
        CHECK_STATUS(mio0_decode(c->src, c->size, c->offset, dst, c->produced_size, &block), c->status);
        if (c->status == MIO0_OK) {
            CHECK(memcmp(dst, c->produced, c->produced_size) == 0);
            CHECK(dst[c->produced_size] == 0xA5);
            memset(dst, 0xA5, sizeof dst);
            CHECK_STATUS(mio0_decode(c->src, c->size, c->offset, dst, c->produced_size - 1, NULL),
                         MIO0_OUTPUT_TOO_SMALL);
            /* With one byte too little room, even the last byte that would fit must stay
               untouched. */
            CHECK(dst[c->produced_size - 1] == 0xA5);
            /* A null destination with capacity 0 is too small, but null with a nonzero capacity is
               an invalid argument. */
            CHECK_STATUS(mio0_decode(c->src, c->size, c->offset, NULL, 0, NULL), MIO0_OUTPUT_TOO_SMALL);
            CHECK_STATUS(mio0_decode(c->src, c->size, c->offset, NULL, c->produced_size, NULL),
                         MIO0_INVALID_ARGUMENT);
        }
    }
    current = "null block description";
    /* A null description is refused even though the block itself is good. */
    CHECK_STATUS(mio0_block_at(good, good_size, 0, NULL), MIO0_INVALID_ARGUMENT);
}

/* ---- the reader forms ---- */

typedef struct {
    const uint8_t* bytes;
    uint64_t total;     /* all there is */
    int fail_reads;     /* every read fails */
    /* For the pipe-like reader, delivered is how far extend has made bytes known; reads past it
       are errors. */
    uint64_t delivered; /* for the pipe-like reader: what extend has made known */
    /* The largest want extend has seen, so a test can check that the library does not ask far
       ahead. */
    uint64_t largest_want;
} source;

static int read_source(void* context, uint64_t position, uint8_t* bytes, size_t length)
{
    source* s = (source*)context;
    const uint64_t known = s->delivered;
    /* position > known is tested first, so known − position cannot wrap below zero. */
    if (s->fail_reads || position > known || length > known - position) {
        if (!s->fail_reads)
            printf("FAIL [%s]: read of [%lu, +%lu) past the %lu bytes known\n", current, (unsigned long)position,
                   (unsigned long)length, (unsigned long)known);
        /* When reads are meant to fail, -1 is expected. A read past the known bytes is a library
           fault counted as a failure. */
        return s->fail_reads ? -1 : (++failures, -1);
    }
    memcpy(bytes, s->bytes + position, length);
    return 0;
}

/* A pipe: bytes become known only as they are asked for, three at a time
 * past what is wanted, never past what there is. */
static int extend_source(void* context, uint64_t want, uint64_t* size)
{
    source* s = (source*)context;
    /* Makes known up to three bytes past want, capped at total, and never shrinks delivered. For
       example, want 10 with total 50 makes 13 known. */
    uint64_t next = want + 3;
    if (want > s->largest_want)
        s->largest_want = want;
    if (next > s->total)
        next = s->total;
    if (next > s->delivered)
        s->delivered = next;
    *size = s->delivered;
    return 0;
}

/* delivered lives in the source, so each reader is made afresh after total changes or to start the
   pipe again from nothing known. */
static mio0_reader reader_of(source* s, int extensible)
{
    mio0_reader r;
    r.context = s;
    r.read = read_source;
    /* The extensible form starts with size 0 and nothing known, and grows only through extend. */
    if (extensible) {
        s->delivered = 0;
        r.size = 0;
        r.extend = extend_source;
    } else {
        s->delivered = s->total;
        r.size = s->total;
        r.extend = NULL;
    }
    return r;
}

/* Takes output in pieces into a buffer; `fail` makes it fail. */
typedef struct {
    /* Holds up to 8192 bytes; a write that would overflow it, or any write when fail is set,
       returns nonzero. */
    uint8_t bytes[8192];
    size_t size;
    /* Counts every call, refused ones included, so tests can show that nothing was written. */
    int calls;
    int fail;
} sink;

static int write_sink(void* context, const uint8_t* bytes, size_t length)
{
    sink* k = (sink*)context;
    ++k->calls;
    if (k->fail)
        return 1;
    if (length > sizeof k->bytes - k->size)
        return 1;
    memcpy(k->bytes + k->size, bytes, length);
    k->size += length;
    return 0;
}

static void test_readers(void)
{
    uint8_t image[128];
    size_t image_size;
    int extensible;
    mio0_block block;
    /* "xyz", the good block, then the zero-tail block */
    memcpy(image, "xyz", 3);
    memcpy(image + 3, good, good_size);
    memcpy(image + 3 + good_size, zero_tail, zero_tail_size);
    image_size = 3 + good_size + zero_tail_size;

    for (extensible = 0; extensible <= 1; ++extensible) {
        source s = {image, 0, 0, 0, 0};
        mio0_reader r;
        sink out;
        s.total = image_size;

        current = extensible ? "pipe-like reader: block_at" : "reader: block_at";
        r = reader_of(&s, extensible);
        CHECK_STATUS(mio0_block_at_reader(&r, 3, &block), MIO0_OK);
        CHECK(block.offset == 3 && block.stored_length == 21 && block.decompressed_size == 5);
        r = reader_of(&s, extensible);
        /* Offset 0 holds "xyz", not a magic. */
        CHECK_STATUS(mio0_block_at_reader(&r, 0, &block), MIO0_BAD_MAGIC);
        r = reader_of(&s, extensible);
        /* An offset at or past the end cannot hold a 16-byte header. */
        CHECK_STATUS(mio0_block_at_reader(&r, image_size, &block), MIO0_HEADER_CUT_SHORT);
        r = reader_of(&s, extensible);
        CHECK_STATUS(mio0_block_at_reader(&r, image_size + 1000, &block), MIO0_HEADER_CUT_SHORT);

        current = extensible ? "pipe-like reader: decode" : "reader: decode";
        memset(&out, 0, sizeof out);
        r = reader_of(&s, extensible);
        s.largest_want = 0;
        /* Decodes the zero-tail block at 24, so the output includes its three zeros. */
        CHECK_STATUS(mio0_decode_reader(&r, 3 + good_size, write_sink, &out, &block), MIO0_OK);
        CHECK(out.size == 8 && memcmp(out.bytes, "ABABA\0\0\0", 8) == 0);
        CHECK(block.decompressed_size == 8);
        if (extensible) /* the pipe is asked for no more than the block and one byte after it */
            CHECK(s.largest_want <= 3 + good_size + zero_tail_size + 1);

        current = extensible ? "pipe-like reader: a block that fails writes nothing" : "reader: a failing block";
        memset(&out, 0, sizeof out);
        /* With the last byte of the image gone, the zero-tail block is cut, and out.calls must
           stay 0: no partial output. */
        s.total = image_size - 1; /* the last literal cut */
        r = reader_of(&s, extensible);
        CHECK_STATUS(mio0_decode_reader(&r, 3 + good_size, write_sink, &out, NULL), MIO0_TRUNCATED);
        CHECK(out.calls == 0);
        s.total = image_size;

        current = extensible ? "pipe-like reader: writer fails" : "reader: writer fails";
        memset(&out, 0, sizeof out);
        out.fail = 1;
        r = reader_of(&s, extensible);
        /* The writer is asked to take output and refuses, so the good block at 3 ends with
           MIO0_WRITE_FAILED. */
        CHECK_STATUS(mio0_decode_reader(&r, 3, write_sink, &out, NULL), MIO0_WRITE_FAILED);

        current = extensible ? "pipe-like reader: reads fail" : "reader: reads fail";
        /* Both reader forms must report the failed read. The flag is cleared afterwards so the
           next loop pass reads normally. */
        s.fail_reads = 1;
        r = reader_of(&s, extensible);
        CHECK_STATUS(mio0_block_at_reader(&r, 3, &block), MIO0_READ_FAILED);
        r = reader_of(&s, extensible);
        /* out.fail is still set here, but MIO0_READ_FAILED is expected. */
        CHECK_STATUS(mio0_decode_reader(&r, 3, write_sink, &out, NULL), MIO0_READ_FAILED);
        s.fail_reads = 0;
    }

    current = "reader: null arguments";
    {
        source s = {good, 0, 0, 0, 0};
        mio0_reader r;
        s.total = good_size;
        r = reader_of(&s, 0);
        CHECK_STATUS(mio0_block_at_reader(NULL, 0, &block), MIO0_INVALID_ARGUMENT);
        /* A decode with no writer is refused. */
        CHECK_STATUS(mio0_decode_reader(&r, 0, NULL, NULL, NULL), MIO0_INVALID_ARGUMENT);
        /* A reader without a read function is refused. */
        r.read = NULL;
        CHECK_STATUS(mio0_block_at_reader(&r, 0, &block), MIO0_INVALID_ARGUMENT);
    }
}

/* ---- listing ---- */

typedef struct {
    /* Keeps only the first 16 offsets but counts every callback; a nonzero stop_after makes
       collect ask to stop. */
    uint64_t offsets[16];
    int count;
    int stop_after;
} found_list;

/* Pieces passed to the writer: a caller may size its buffer by the
 * promised largest piece. */
typedef struct {
    const uint8_t* expected;
    size_t size;
    /* The largest piece passed so far, checked against the 256 KiB limit. */
    size_t largest;
    int wrong;
} piece_sink;

static int take_piece(void* context, const uint8_t* bytes, size_t length)
{
    piece_sink* k = (piece_sink*)context;
    if (length > k->largest)
        k->largest = length;
    /* Each piece is compared with the input at the running size, so order and content are checked
       as pieces arrive. */
    if (memcmp(k->expected + k->size, bytes, length) != 0)
        k->wrong = 1;
    k->size += length;
    return 0;
}

static void test_decode_reader_pieces(void)
{
    /* 3 MiB that decode to pieces of the largest size many times over. */
    enum { N = 3 << 20 };
    uint8_t* input = (uint8_t*)malloc(N);
    uint8_t* block = (uint8_t*)malloc(mio0_encode_bound(N));
    size_t written = 0;
    size_t k;
    source s = {0, 0, 0, 0, 0};
    mio0_reader r;
    piece_sink out = {0, 0, 0, 0};
    current = "reader: decode in pieces of at most 256 KiB";
    for (k = 0; k < N; ++k)
        input[k] = (uint8_t)("abcdefgh"[(uint32_t)(k * 2654435761u) >> 29]);
    /* Encoded with one thread; the whole 3 MiB block is then decoded through a fixed-size reader. */
    CHECK_STATUS(mio0_encode(input, N, block, mio0_encode_bound(N), &written, 1), MIO0_OK);
    s.bytes = block;
    s.total = written;
    r = reader_of(&s, 0);
    out.expected = input;
    CHECK_STATUS(mio0_decode_reader(&r, 0, take_piece, &out, NULL), MIO0_OK);
    CHECK(out.size == N && !out.wrong);
    /* Output arrives in pieces of at most 256 KiB. */
    CHECK(out.largest > 0 && out.largest <= 256u << 10);
    free(block);
    free(input);
}

static int collect(void* context, const mio0_block* block)
{
    found_list* f = (found_list*)context;
    if (f->count < 16)
        f->offsets[f->count] = block->offset;
    ++f->count;
    /* Returns nonzero once count reaches stop_after, which asks the listing to stop. */
    return f->stop_after != 0 && f->count >= f->stop_after;
}

static void test_find_blocks(void)
{
    uint8_t image[160];
    size_t size = 0;
    found_list f;
    memcpy(image + size, good, good_size);
    size += good_size;
    /* A magic followed by junk, and then bad_reference: both must be left out of the listing. */
    memcpy(image + size, "MIO0junk", 8);
    size += 8;
    memcpy(image + size, bad_reference, bad_reference_size);
    size += bad_reference_size;
    /* Twenty-two bytes are swapped, so the block's byte 20 lands at 21, paired with the byte after
       it. The next block follows at +22. */
    swap_copy(image + size, good, 22); /* 21 bytes of block and the next byte, swapped whole */
    memcpy(image + size + 22, good, good_size);
    size += 22 + good_size; /* the swapped block at 29 + |bad_reference|, a normal one after */

    current = "find_blocks lists the offsets that decode, in order";
    memset(&f, 0, sizeof f);
    CHECK_STATUS(mio0_find_blocks(image, size, collect, &f), MIO0_OK);
    CHECK(f.count == 3);
    CHECK(f.offsets[0] == 0);
    /* The swapped block starts after good (21), "MIO0junk" (8) and bad_reference. */
    CHECK(f.offsets[1] == 29 + bad_reference_size);
    CHECK(f.offsets[2] == 29 + bad_reference_size + 22);

    current = "find_blocks: the callback stops it";
    memset(&f, 0, sizeof f);
    f.stop_after = 2;
    /* Stopping after the second block gives MIO0_STOPPED with no further callbacks. */
    CHECK_STATUS(mio0_find_blocks(image, size, collect, &f), MIO0_STOPPED);
    CHECK(f.count == 2);

    current = "find_blocks: empty, and null with size 0";
    memset(&f, 0, sizeof f);
    CHECK_STATUS(mio0_find_blocks(image, 0, collect, &f), MIO0_OK);
    CHECK_STATUS(mio0_find_blocks(NULL, 0, collect, &f), MIO0_OK);
    /* Neither empty call may call back. */
    CHECK(f.count == 0);
    current = "find_blocks: invalid arguments";
    /* A null buffer with a nonzero size, or a null callback, is refused. */
    CHECK_STATUS(mio0_find_blocks(NULL, 5, collect, &f), MIO0_INVALID_ARGUMENT);
    CHECK_STATUS(mio0_find_blocks(image, size, NULL, &f), MIO0_INVALID_ARGUMENT);

    {
        source s = {image, 0, 0, 0, 0};
        mio0_reader r;
        s.total = size;
        current = "find_blocks_reader lists the same";
        r = reader_of(&s, 0);
        memset(&f, 0, sizeof f);
        CHECK_STATUS(mio0_find_blocks_reader(&r, collect, &f), MIO0_OK);
        CHECK(f.count == 3 && f.offsets[1] == 29 + bad_reference_size);
        current = "find_blocks_reader: stopped";
        memset(&f, 0, sizeof f);
        f.stop_after = 1;
        /* The same reader is used again: with a fixed size, a reader can be scanned more than
           once. */
        CHECK_STATUS(mio0_find_blocks_reader(&r, collect, &f), MIO0_STOPPED);
        CHECK(f.count == 1);
        current = "find_blocks_reader: reads fail";
        memset(&f, 0, sizeof f);
        s.fail_reads = 1;
        CHECK_STATUS(mio0_find_blocks_reader(&r, collect, &f), MIO0_READ_FAILED);
        /* The failed read is reported before any block is passed on. */
        CHECK(f.count == 0);
        s.fail_reads = 0;
        current = "find_blocks_reader: an extensible reader is refused";
        r = reader_of(&s, 1);
        /* Listing needs a fixed-size reader; one with extend is refused. */
        CHECK_STATUS(mio0_find_blocks_reader(&r, collect, &f), MIO0_INVALID_ARGUMENT);
    }
}

/* ---- encode ---- */

static void test_encode(void)
{
    enum { N = 3000 };
    static uint8_t input[N];
    static uint8_t block[2 * N];
    static uint8_t again[2 * N];
    static uint8_t output[N + 1];
    size_t k, written = 99, written2 = 0, bound;
    mio0_block info;
    for (k = 0; k < N; ++k) /* text-like: repeats at several distances */
        input[k] = (uint8_t)((unsigned char)"the pair and the literal "[k % 25] + k / 700);

    current = "encode round trip";
    bound = mio0_encode_bound(N);
    /* The bound for 3000 bytes must fit the 6000-byte buffer. */
    CHECK(bound > 0 && bound <= sizeof block);
    CHECK_STATUS(mio0_encode(input, N, block, bound, &written, 1), MIO0_OK);
    /* More than the 16-byte header, and less than the input, since the input repeats. */
    CHECK(written > 16 && written < N);
    CHECK_STATUS(mio0_block_at(block, written, 0, &info), MIO0_OK);
    CHECK(info.decompressed_size == N && info.stored_length == written && info.storage == MIO0_STORAGE_NORMAL);
    /* A canary one byte past the N-byte output must survive the decode. */
    output[N] = 0x5A;
    CHECK_STATUS(mio0_decode(block, written, 0, output, N, NULL), MIO0_OK);
    CHECK(memcmp(output, input, N) == 0 && output[N] == 0x5A);

    current = "encode: the same bytes with two threads";
    CHECK_STATUS(mio0_encode(input, N, again, sizeof again, &written2, 2), MIO0_OK);
    /* Two threads must give the same bytes as one. */
    CHECK(written2 == written && memcmp(again, block, written) == 0);

    current = "encode: one byte short of the block";
    memset(again, 0xA5, sizeof again);
    /* One byte short is refused, written2 is reset to 0, and the byte just past that capacity is
       untouched. */
    CHECK_STATUS(mio0_encode(input, N, again, written - 1, &written2, 1), MIO0_OUTPUT_TOO_SMALL);
    CHECK(written2 == 0);
    CHECK(again[written - 1] == 0xA5);

    current = "encode: empty input";
    CHECK(mio0_encode_bound(0) >= 16);
    CHECK_STATUS(mio0_encode(NULL, 0, again, sizeof again, &written2, 1), MIO0_OK);
    /* An empty input gives a header-only block of 16 bytes with D = 0. */
    CHECK(written2 == 16);
    CHECK_STATUS(mio0_block_at(again, written2, 0, &info), MIO0_OK);
    CHECK(info.decompressed_size == 0);

    current = "encode: invalid arguments";
    /* A null input with a size, a null output, and a null written are each refused. */
    CHECK_STATUS(mio0_encode(NULL, 5, again, sizeof again, &written2, 1), MIO0_INVALID_ARGUMENT);
    CHECK_STATUS(mio0_encode(input, N, NULL, 100, &written2, 1), MIO0_INVALID_ARGUMENT);
    CHECK_STATUS(mio0_encode(input, N, again, sizeof again, NULL, 1), MIO0_INVALID_ARGUMENT);

    current = "encode: too large for a block";
    CHECK(mio0_encode_bound(MIO0_MAX_ENCODE_INPUT) > MIO0_MAX_ENCODE_INPUT);
    /* MIO0_MAX_ENCODE_INPUT + 1 is cast to size_t only where size_t is wider than 4 bytes. */
    if (sizeof(size_t) > 4) {
        /* A bound of 0 signals an input too large for one block. */
        CHECK(mio0_encode_bound((size_t)MIO0_MAX_ENCODE_INPUT + 1) == 0);
        /* Refused from its size alone, before any byte is read. */
        CHECK_STATUS(mio0_encode(input, (size_t)MIO0_MAX_ENCODE_INPUT + 1, again, sizeof again, &written2, 1),
                     MIO0_INPUT_TOO_LARGE);
        CHECK(written2 == 0);
    }
}

static void test_encode_writer(void)
{
    enum { N = 3000 };
    static uint8_t input[N];
    static uint8_t block[2 * N];
    static sink out;
    size_t k, written = 0;
    /* Starts at 99 so the test sees it overwritten. */
    uint64_t streamed = 99;
    for (k = 0; k < N; ++k)
        input[k] = (uint8_t)((unsigned char)"the pair and the literal "[k % 25] + k / 700);
    CHECK_STATUS(mio0_encode(input, N, block, sizeof block, &written, 1), MIO0_OK);

    current = "encode_writer: the bytes of encode";
    memset(&out, 0, sizeof out);
    CHECK_STATUS(mio0_encode_writer(input, N, write_sink, &out, &streamed, 2), MIO0_OK);
    /* The streamed block must be byte for byte what mio0_encode wrote. */
    CHECK(streamed == written && out.size == written && memcmp(out.bytes, block, written) == 0);
    current = "encode_writer: written may be null; an empty input is a header";
    memset(&out, 0, sizeof out);
    CHECK_STATUS(mio0_encode_writer(NULL, 0, write_sink, &out, NULL, 1), MIO0_OK);
    /* An empty input is written in one call of 16 bytes. */
    CHECK(out.size == 16 && out.calls == 1);

    current = "encode_writer: a failing writer";
    memset(&out, 0, sizeof out);
    out.fail = 1;
    streamed = 99;
    CHECK_STATUS(mio0_encode_writer(input, N, write_sink, &out, &streamed, 1), MIO0_WRITE_FAILED);
    /* After the first refused write, no more calls are made and streamed reports 0. */
    CHECK(streamed == 0 && out.calls == 1);

    current = "encode_writer: invalid arguments write nothing";
    memset(&out, 0, sizeof out);
    streamed = 99;
    CHECK_STATUS(mio0_encode_writer(NULL, 5, write_sink, &out, &streamed, 1), MIO0_INVALID_ARGUMENT);
    /* Even a refused call sets written to 0. */
    CHECK(streamed == 0);
    CHECK_STATUS(mio0_encode_writer(input, N, NULL, &out, &streamed, 1), MIO0_INVALID_ARGUMENT);
    /* A null writer is refused before anything is written. */
    CHECK(out.calls == 0);

    if (sizeof(size_t) > 4) {
        current = "encode_writer: too large for a block, refused before a byte is read or written";
        streamed = 99;
        CHECK_STATUS(mio0_encode_writer(input, (size_t)MIO0_MAX_ENCODE_INPUT + 1, write_sink, &out, &streamed, 1),
                     MIO0_INPUT_TOO_LARGE);
        /* The 3000-byte input is never read past its end, since the oversize is refused first. */
        CHECK(streamed == 0 && out.calls == 0);
    }
}

/* ---- put-back: each status from C (the placements are tested in C++) ---- */

static void test_put_back(void)
{
    uint8_t image[64], fresh[64], bigger[64], dst[128];
    size_t fresh_size, bigger_size;
    mio0_patch patch;
    /* One literal 'Z', then length 4 at distance 1, which repeats it: 16 + 1 + 2 + 1 = 20 bytes. */
    const unsigned run[1][2] = {{4, 1}};
    memcpy(image, good, good_size);
    memcpy(image + good_size, "tail", 4);
    fresh_size = write_block(fresh, 5, "10", run, 1, "Z"); /* "ZZZZZ", 20 bytes */
    /* Six literals and no pairs: P = L = 17, 23 bytes, two more than the 21-byte room. */
    bigger_size = write_block(bigger, 6, "111111", NULL, 0, "ABCDEF");

    current = "put_back: a shorter block";
    /* With MIO0_ROOM_OF_BLOCK, the room is the old block's 21 bytes, not the 25-byte image. */
    CHECK_STATUS(mio0_put_back(image, good_size + 4, 0, fresh, fresh_size, MIO0_ROOM_OF_BLOCK, dst,
                               mio0_put_back_bound(fresh_size), &patch),
                 MIO0_OK);
    /* The bytes written plus the zeros after them fill the whole room. */
    CHECK(patch.offset == 0 && patch.write_length + patch.zero_length == 21);
    CHECK(memcmp(dst, fresh, fresh_size) == 0);

    current = "put_back: does not fit";
    CHECK_STATUS(mio0_put_back(image, good_size + 4, 0, bigger, bigger_size, MIO0_ROOM_OF_BLOCK, dst, sizeof dst,
                               &patch),
                 MIO0_DOES_NOT_FIT);
    /* On MIO0_DOES_NOT_FIT, the patch still reports the new length, 23, and the room, 21. */
    CHECK(patch.new_length == bigger_size && patch.room == 21);

    current = "put_back: a room past the image";
    /* A room of 26 bytes at offset 0 runs past the 25-byte image. */
    CHECK_STATUS(mio0_put_back(image, good_size + 4, 0, fresh, fresh_size, good_size + 5, dst, sizeof dst, &patch),
                 MIO0_OUTSIDE_IMAGE);
    current = "put_back: one byte short of the bound";
    CHECK_STATUS(mio0_put_back(image, good_size + 4, 0, fresh, fresh_size, MIO0_ROOM_OF_BLOCK, dst,
                               mio0_put_back_bound(fresh_size) - 1, &patch),
                 MIO0_OUTPUT_TOO_SMALL);
    current = "put_back: no block at the offset";
    /* Offset 1 has no magic; offset 25 is the image's end. */
    CHECK_STATUS(mio0_put_back(image, good_size + 4, 1, fresh, fresh_size, MIO0_ROOM_OF_BLOCK, dst, sizeof dst,
                               &patch),
                 MIO0_BAD_MAGIC);
    CHECK_STATUS(mio0_put_back(image, good_size + 4, good_size + 4, fresh, fresh_size, MIO0_ROOM_OF_BLOCK, dst,
                               sizeof dst, &patch),
                 MIO0_HEADER_CUT_SHORT);
    current = "put_back: a new block that does not decode";
    /* The new block must decode itself; one byte short, it is MIO0_TRUNCATED. */
    CHECK_STATUS(mio0_put_back(image, good_size + 4, 0, fresh, fresh_size - 1, MIO0_ROOM_OF_BLOCK, dst, sizeof dst,
                               &patch),
                 MIO0_TRUNCATED);
    current = "put_back_writer: the same bytes to a writer; a plan writes nothing; a failed write";
    {
        source s;
        sink out;
        mio0_reader r;
        mio0_patch planned;
        memset(&s, 0, sizeof s);
        memset(&out, 0, sizeof out);
        s.bytes = image;
        s.total = good_size + 4;
        r = reader_of(&s, 0);
        /* With no writer, only the patch is filled in, as a plan. */
        CHECK_STATUS(mio0_put_back_writer(&r, 0, fresh, fresh_size, MIO0_ROOM_OF_BLOCK, NULL, NULL, &planned),
                     MIO0_OK);
        CHECK(planned.write_length == 21 - planned.zero_length && planned.new_length == fresh_size);
        CHECK_STATUS(mio0_put_back_writer(&r, 0, fresh, fresh_size, MIO0_ROOM_OF_BLOCK, write_sink, &out, &patch),
                     MIO0_OK);
        /* Writing must give the same length as the plan, starting with the new block's bytes. */
        CHECK(out.size == patch.write_length && patch.write_length == planned.write_length);
        CHECK(memcmp(out.bytes, fresh, fresh_size) == 0);
        memset(&out, 0, sizeof out);
        CHECK_STATUS(mio0_put_back_writer(&r, 0, bigger, bigger_size, MIO0_ROOM_OF_BLOCK, write_sink, &out, &patch),
                     MIO0_DOES_NOT_FIT);
        /* A block that does not fit writes nothing, but its length is still reported. */
        CHECK(out.calls == 0 && patch.new_length == bigger_size);
        out.fail = 1;
        CHECK_STATUS(mio0_put_back_writer(&r, 0, fresh, fresh_size, MIO0_ROOM_OF_BLOCK, write_sink, &out, &patch),
                     MIO0_WRITE_FAILED);
        CHECK_STATUS(mio0_put_back_writer(NULL, 0, fresh, fresh_size, MIO0_ROOM_OF_BLOCK, NULL, NULL, &patch),
                     MIO0_INVALID_ARGUMENT);
        /* A null patch is refused even for a plan. */
        CHECK_STATUS(mio0_put_back_writer(&r, 0, fresh, fresh_size, MIO0_ROOM_OF_BLOCK, NULL, NULL, NULL),
                     MIO0_INVALID_ARGUMENT);
    }
    current = "put_back: a pair-swapped new block";
    {
        uint8_t fresh_swapped[64];
        swap_copy(fresh_swapped, fresh, fresh_size);
        /* A new block in pair-swapped storage is refused as an argument. */
        CHECK_STATUS(mio0_put_back(image, good_size + 4, 0, fresh_swapped, fresh_size, MIO0_ROOM_OF_BLOCK, dst,
                                   sizeof dst, &patch),
                     MIO0_INVALID_ARGUMENT);
    }
}

/* ---- the rest ---- */

static void test_status_texts_and_version(void)
{
/* MIO0_STATUS_LIST calls VALUE_OF with four arguments per status; only the C name is kept, giving
   an array of every status value. */
#define VALUE_OF(c_name, cpp_name, value, text) MIO0_##c_name,
    static const mio0_status all[] = {MIO0_STATUS_LIST(VALUE_OF)};
#undef VALUE_OF
    const size_t count = sizeof all / sizeof all[0];
    size_t i, j;
    current = "every status has its own text";
    /* The list is expected to hold sixteen statuses. */
    CHECK(count == 16);
    for (i = 0; i < count; ++i) {
        const char* text = mio0_status_text(all[i]);
        CHECK(text != NULL && text[0] != '\0');
        /* No listed status may fall back to the text for unknown values, and no two texts may be
           alike. */
        CHECK(strcmp(text, "unknown status") != 0);
        for (j = 0; j < i; ++j)
            CHECK(strcmp(text, mio0_status_text(all[j])) != 0);
    }
    current = "a value that is no status";
    /* 16, -1 and 1000 lie outside the listed statuses and get the fallback text. */
    CHECK(strcmp(mio0_status_text((mio0_status)16), "unknown status") == 0);
    CHECK(strcmp(mio0_status_text((mio0_status)-1), "unknown status") == 0);
    CHECK(strcmp(mio0_status_text((mio0_status)1000), "unknown status") == 0);

    current = "version";
    CHECK(strcmp(mio0_version(), MIO0_VERSION_STRING) == 0);
}

static void test_swap_pairs(void)
{
    uint8_t bytes[5] = {1, 2, 3, 4, 5};
    const uint8_t swapped_bytes[5] = {2, 1, 4, 3, 5};
    current = "swap_pairs: the odd last byte stays; twice gives the first bytes";
    /* Five bytes: two pairs swap and byte 4 stays. */
    mio0_swap_pairs(bytes, 5);
    CHECK(memcmp(bytes, swapped_bytes, 5) == 0);
    mio0_swap_pairs(bytes, 5);
    CHECK(bytes[0] == 1 && bytes[1] == 2 && bytes[4] == 5);
    /* A null buffer of size 0 is accepted. */
    mio0_swap_pairs(NULL, 0);
}

int main(void)
{
    /* Fixtures first, since every test reads them. */
    make_fixtures();
    test_block_at_and_decode();
    test_readers();
    test_decode_reader_pieces();
    test_find_blocks();
    test_encode();
    test_encode_writer();
    test_put_back();
    test_status_texts_and_version();
    test_swap_pairs();
    /* Every test runs even after a failure; only the total decides the exit code. */
    if (failures != 0) {
        printf("%d checks failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
