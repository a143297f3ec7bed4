/* Lists every MIO0 block of a file and decodes each: libmio0 from C99,
 * built with `cc -std=c99 blocks.c $(pkg-config --cflags --libs mio0)`. */
#include <mio0/mio0.h>
#include <stdio.h>
#include <stdlib.h>

/* Holds the whole file for the callback; failed stays 0 until any block fails to decode. */
struct input { const uint8_t* bytes; size_t size; int failed; };

static int decode_one(void* context, const mio0_block* block)
{
    struct input* in = context;
    /* The extra byte keeps the request nonzero when decompressed_size is 0, where malloc may
       return NULL and be mistaken for out of memory. */
    uint8_t* out = malloc((size_t)block->decompressed_size + 1);
    mio0_status status = out ? mio0_decode(in->bytes, in->size, block->offset, out, block->decompressed_size, NULL)
                             : MIO0_OUT_OF_MEMORY;
    printf("%llu %s %lu: %s\n", (unsigned long long)block->offset,
           block->storage == MIO0_STORAGE_SWAPPED ? "swapped" : "normal",
           (unsigned long)block->decompressed_size, mio0_status_text(status));
    /* A failing block is only recorded here, so the listing goes on and main reports it in the
       exit code. */
    in->failed |= status != MIO0_OK;
    free(out);
    /* The same 0 is returned whether or not this block decoded. */
    return 0;
}

int main(int argc, char** argv)
{
    FILE* file = argc == 2 ? fopen(argv[1], "rb") : NULL;
    /* A wrong argument count, an unopenable file and a failed seek all print the usage line and
       exit 2. */
    if (!file || fseek(file, 0, SEEK_END) != 0) { fprintf(stderr, "usage: blocks FILE\n"); return 2; }
    long size = ftell(file);
    /* ftell returns -1 on failure, which leaves bytes NULL; the +1 keeps an empty file from asking
       malloc for 0 bytes. */
    uint8_t* bytes = size >= 0 ? malloc((size_t)size + 1) : NULL;
    rewind(file);
    if (!bytes || fread(bytes, 1, (size_t)size, file) != (size_t)size) { fprintf(stderr, "cannot read\n"); return 2; }
    fclose(file);
    struct input in = { bytes, (size_t)size, 0 };
    mio0_status status = mio0_find_blocks(in.bytes, in.size, decode_one, &in);
    printf("libmio0 %s: %s\n", mio0_version(), mio0_status_text(status));
    free(bytes);
    /* Exits 1 if the search itself failed or any block failed to decode, else 0. */
    return status != MIO0_OK || in.failed;
}
