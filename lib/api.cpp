// The C interface: argument checks, then the engine. Nothing thrown inside
// the engine leaves through here.

#include <cstring>
#include <new>

#include "block_check.hpp"
#include "block_scan.hpp"
#include "byte_pairs.hpp"
#include "encoder.hpp"
#include "mio0/mio0.h"
#include "put_back.hpp"

namespace {

using mio0::Status;

// The engine's Status reaches C callers by its integer value alone, so each enumerator must carry
// the number of its C status.
mio0_status c_status(Status status) { return static_cast<mio0_status>(status); }

// A null pointer is an argument only with a size of 0.
bool valid_span(const void* bytes, std::size_t size) { return bytes != nullptr || size == 0; }

// Only the read callback is required; a null extend marks a reader whose size is already known.
bool valid_reader(const mio0_reader* reader)
{
    return reader != nullptr && reader->read != nullptr;
}

// An offset at or past the end gives an empty input, which the check reports as a short header
// instead of reading outside src. With size 10, offset 4 gives the 6 bytes from src + 4, and
// offset 10 gives none. The cast keeps every bit because offset is below size here.
mio0::MemoryInput memory_at(const std::uint8_t* src, std::size_t size, std::uint64_t offset)
{
    if (offset >= size)
        return mio0::MemoryInput({});
    return mio0::MemoryInput({src + offset, size - static_cast<std::size_t>(offset)});
}

// The block record is optional for callers such as mio0_decode; stored_length is L + N, where the
// block ends.
void describe(const BlockInfo& info, std::uint64_t offset, mio0_block* block)
{
    if (block == nullptr)
        return;
    block->offset = offset;
    block->storage = info.header.swapped ? MIO0_STORAGE_SWAPPED : MIO0_STORAGE_NORMAL;
    block->decompressed_size = info.header.decompressed_size;
    block->pairs_offset = info.header.pairs_offset;
    block->literals_offset = info.header.literals_offset;
    block->literal_count = info.literal_count;
    block->stored_length = info.stored_length();
}

// Any engine call: a failed allocation inside the standard library is a
// status like any other.
template <typename Work>
mio0_status guarded(Work&& work) noexcept
{
    // Every exported function runs its engine work here, so no C++ exception crosses into a C
    // caller. A failed allocation becomes MIO0_OUT_OF_MEMORY, and anything else thrown becomes
    // MIO0_INTERNAL_FAULT.
    try {
        return c_status(work());
    } catch (const std::bad_alloc&) {
        return MIO0_OUT_OF_MEMORY;
    } catch (...) {
        return MIO0_INTERNAL_FAULT;
    }
}

// Adapts a C write callback to the engine's output interface. A nonzero return from the callback
// is a failure. A piece of length 0 is never passed on and counts as taken.
class CallbackTarget final : public mio0::OutputTarget {
public:
    CallbackTarget(mio0_write_fn write, void* context) : write_(write), context_(context) {}
    bool take(const std::uint8_t* bytes, std::size_t length) override
    {
        return length == 0 || write_(context_, bytes, length) == 0;
    }

private:
    mio0_write_fn write_;
    void* context_;
};

// A nonzero return from the caller's found callback makes found() return false, which stops the
// listing.
class CallbackSink final : public ListingSink {
public:
    CallbackSink(mio0_found_fn callback, void* context) : found_(callback), context_(context) {}
    bool found(const FoundBlock& block) override
    {
        mio0_block c{};
        c.offset = block.offset;
        c.storage = block.swapped ? MIO0_STORAGE_SWAPPED : MIO0_STORAGE_NORMAL;
        c.decompressed_size = block.decompressed_size;
        c.pairs_offset = block.pairs_offset;
        c.literals_offset = block.literals_offset;
        // N is derived because stored_length is L + N. With L = 0x40 and stored_length 0x90, N is
        // 0x50.
        c.literal_count = block.stored_length - block.literals_offset;
        c.stored_length = block.stored_length;
        return found_(context_, &c) == 0;
    }

private:
    mio0_found_fn found_;
    void* context_;
};

// The largest piece mio0_decode_reader promises its writer. The sink passes
// on its window once a token has carried the output past the flush point:
// up to a word's output (64 x max_match) past it, and the first time the
// max_distance bytes kept for back-references too.
constexpr std::size_t largest_write_piece = std::size_t{256} << 10;
// The flush point is set below 256 KiB by the kept back-reference bytes and the largest overshoot,
// so a flushed window with both still fits in largest_write_piece.
constexpr DecodeTuning reader_decode_tuning = [] {
    DecodeTuning tuning;
    tuning.output_piece = largest_write_piece - mio0::max_distance - mio0::CopySink::most_past_flush;
    return tuning;
}();

// The zero tail of a block whose flags or pairs ran out before D bytes.
bool write_zeros(mio0::OutputTarget& target, std::uint64_t count)
{
    // One zeroed 64 KiB buffer serves any count. A tail of 150000 goes out as 65536, 65536 and
    // 18928.
    static constexpr std::uint8_t zeros[std::size_t{64} << 10] = {};
    while (count > 0) {
        // The piece is at most sizeof zeros, so the narrowing cast keeps its value.
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof zeros));
        if (!target.take(zeros, piece))
            return false;
        count -= piece;
    }
    return true;
}

} // namespace

extern "C" {

// The texts come from the same status list as the enumerators; a value outside the list gets
// "unknown status".
const char* mio0_status_text(mio0_status status)
{
#define MIO0_STATUS_TEXT(c_name, cpp_name, value, text) \
    case MIO0_##c_name:                                 \
        return text;
    switch (status) {
        MIO0_STATUS_LIST(MIO0_STATUS_TEXT)
    }
#undef MIO0_STATUS_TEXT
    return "unknown status";
}

const char* mio0_version(void) { return MIO0_VERSION_STRING; }

mio0_status mio0_block_at(const std::uint8_t* src, std::size_t src_size, std::uint64_t offset, mio0_block* block)
{
    // Unlike mio0_decode, this function requires a block record, since filling it is its only
    // output.
    if (!valid_span(src, src_size) || block == nullptr)
        return MIO0_INVALID_ARGUMENT;
    return guarded([&] {
        mio0::MemoryInput input = memory_at(src, src_size, offset);
        BlockInfo info;
        const Status status = check_block(input, info);
        if (status == Status::Ok)
            describe(info, offset, block);
        return status;
    });
}

mio0_status mio0_block_at_reader(const mio0_reader* reader, std::uint64_t offset, mio0_block* block)
{
    if (!valid_reader(reader) || block == nullptr)
        return MIO0_INVALID_ARGUMENT;
    return guarded([&] {
        mio0::ReaderInput input(*reader, offset);
        BlockInfo info;
        const Status status = check_block(input, info);
        if (status == Status::Ok)
            describe(info, offset, block);
        return status;
    });
}

mio0_status mio0_decode(const std::uint8_t* src, std::size_t src_size, std::uint64_t offset, std::uint8_t* dst,
                        std::size_t capacity, mio0_block* block)
{
    // Here block may be null; describe skips it.
    if (!valid_span(src, src_size) || !valid_span(dst, capacity))
        return MIO0_INVALID_ARGUMENT;
    return guarded([&] {
        mio0::MemoryInput input = memory_at(src, src_size, offset);
        BlockInfo info;
        if (const Status status = check_block(input, info); status != Status::Ok)
            return status;
        const std::uint32_t size = info.header.decompressed_size;
        // The size is checked before anything is written, so dst is untouched when it returns
        // OutputTooSmall.
        if (capacity < size)
            return Status::OutputTooSmall;
        std::uint32_t produced = 0;
        // The check succeeded, so the input at offset held at least a header and offset is below
        // src_size; the subtraction cannot wrap.
        if (const Status status = decode_in_memory(
                {src + offset, src_size - static_cast<std::size_t>(offset)}, info, {dst, size}, produced);
            status != Status::Ok)
            return status;
        // When flags or pairs end before D bytes, the rest is zeroed, so dst always gets exactly D
        // bytes. With D = 100 and produced = 96, the last 4 bytes are set to 0.
        std::memset(dst + produced, 0, size - produced);
        describe(info, offset, block);
        return Status::Ok;
    });
}

mio0_status mio0_decode_reader(const mio0_reader* reader, std::uint64_t offset, mio0_write_fn write,
                               void* write_context, mio0_block* block)
{
    // Only the reader and the writer are required; block may be null.
    if (!valid_reader(reader) || write == nullptr)
        return MIO0_INVALID_ARGUMENT;
    return guarded([&] {
        mio0::ReaderInput input(*reader, offset);
        BlockInfo info;
        if (const Status status = check_block(input, info); status != Status::Ok)
            return status;
        CallbackTarget target(write, write_context);
        std::uint32_t produced = 0;
        if (const Status status = decode_checked(input, info, target, produced, reader_decode_tuning);
            status != Status::Ok)
            return status;
        // The zero tail goes through the same writer as the decoded bytes, and a refusal there is
        // WriteFailed.
        if (!write_zeros(target, std::uint64_t{info.header.decompressed_size} - produced))
            return Status::WriteFailed;
        describe(info, offset, block);
        return Status::Ok;
    });
}

mio0_status mio0_find_blocks(const std::uint8_t* src, std::size_t src_size, mio0_found_fn found, void* context)
{
    if (!valid_span(src, src_size) || found == nullptr)
        return MIO0_INVALID_ARGUMENT;
    return guarded([&] {
        CallbackSink sink(found, context);
        return scan_memory({src, src_size}, sink);
    });
}

mio0_status mio0_find_blocks_reader(const mio0_reader* reader, mio0_found_fn found, void* context)
{
    // Listing takes only a reader of fixed size: a reader with an extend callback is an invalid
    // argument.
    if (!valid_reader(reader) || reader->extend != nullptr || found == nullptr)
        return MIO0_INVALID_ARGUMENT;
    return guarded([&] {
        CallbackSink sink(found, context);
        return scan_reader(*reader, sink);
    });
}

static_assert(max_encode_input == MIO0_MAX_ENCODE_INPUT);

std::size_t mio0_encode_bound(std::size_t src_size)
{
    // A result of 0 tells the caller the input is too large to encode.
    if (src_size > max_encode_input)
        return 0;
    // The header, one flag a byte at most, 32 flags to a 4-byte word, and
    // at most the input's length in pairs and literals together: a pair
    // takes 2 bytes for 3 or more. The room the block is built in.
    return encode_room(src_size);
}

mio0_status mio0_encode(const std::uint8_t* src, std::size_t src_size, std::uint8_t* dst, std::size_t capacity,
                        std::size_t* written, unsigned threads)
{
    // written is cleared before the argument checks, so it reads 0 after any failure, even an
    // invalid argument.
    if (written != nullptr)
        *written = 0;
    if (!valid_span(src, src_size) || !valid_span(dst, capacity) || written == nullptr)
        return MIO0_INVALID_ARGUMENT;
    return guarded([&] {
        ParseTuning tuning;
        // Fewer than two threads sets chunk_size to 0; otherwise the tuning keeps its default
        // chunk size.
        if (threads < 2)
            tuning.chunk_size = 0;
        // With room for the largest block, the block is built in dst itself.
        if (capacity >= encode_room(src_size))
            return encode_block_into({src, src_size}, {dst, capacity}, *written, tuning);
        // dst is smaller than the largest possible block, so the block is built in a separate
        // buffer and copied only if it fits; on OutputTooSmall dst is unchanged.
        ByteBuffer block;
        if (const Status status = encode_block({src, src_size}, block, tuning); status != Status::Ok)
            return status;
        if (block.size() > capacity)
            return Status::OutputTooSmall;
        // The size guard keeps memcpy from being given a null dst, which is allowed when capacity
        // is 0.
        if (block.size() > 0)
            std::memcpy(dst, block.data(), block.size());
        *written = block.size();
        return Status::Ok;
    });
}

mio0_status mio0_encode_writer(const std::uint8_t* src, std::size_t src_size, mio0_write_fn write,
                               void* write_context, std::uint64_t* written, unsigned threads)
{
    // Unlike mio0_encode, written may be null here, and each write to it is guarded.
    if (written != nullptr)
        *written = 0;
    if (!valid_span(src, src_size) || write == nullptr)
        return MIO0_INVALID_ARGUMENT;
    return guarded([&] {
        ParseTuning tuning;
        if (threads < 2)
            tuning.chunk_size = 0;
        CallbackTarget sink(write, write_context);
        std::uint64_t length = 0;
        const Status status = encode_block_to({src, src_size}, sink, length, tuning);
        if (written != nullptr)
            *written = length;
        return status;
    });
}

// Ties the engine's piece size to the limit that mio0_encode_writer documents to its callers.
static_assert(block_piece == std::size_t{256} << 10, "mio0_encode_writer promises pieces of at most 256 KiB");

std::size_t mio0_put_back_bound(std::size_t block_size)
{
    // The bound is one byte more than the block, and it saturates at SIZE_MAX instead of wrapping
    // to 0.
    return block_size == SIZE_MAX ? SIZE_MAX : block_size + 1;
}

mio0_status mio0_put_back(const std::uint8_t* image, std::size_t image_size, std::uint64_t offset,
                          const std::uint8_t* block, std::size_t block_size, std::uint64_t room, std::uint8_t* dst,
                          std::size_t capacity, mio0_patch* patch)
{
    // The patch is cleared before any check, so a failure leaves it zeroed except for offset.
    if (patch != nullptr)
        *patch = mio0_patch{};
    if (!valid_span(image, image_size) || !valid_span(block, block_size) || !valid_span(dst, capacity) ||
        patch == nullptr)
        return MIO0_INVALID_ARGUMENT;
    // offset is recorded before the engine runs, so the patch carries it whatever status comes
    // back.
    patch->offset = offset;
    return guarded([&] {
        mio0::MemoryInput input = memory_at(image, image_size, offset);
        return mio0::put_back_block(input, {block, block_size}, room, {dst, capacity}, *patch);
    });
}

mio0_status mio0_put_back_reader(const mio0_reader* image, std::uint64_t offset, const std::uint8_t* block,
                                 std::size_t block_size, std::uint64_t room, std::uint8_t* dst,
                                 std::size_t capacity, mio0_patch* patch)
{
    if (patch != nullptr)
        *patch = mio0_patch{};
    if (!valid_reader(image) || !valid_span(block, block_size) || !valid_span(dst, capacity) || patch == nullptr)
        return MIO0_INVALID_ARGUMENT;
    patch->offset = offset;
    return guarded([&] {
        mio0::ReaderInput input(*image, offset);
        return mio0::put_back_block(input, {block, block_size}, room, {dst, capacity}, *patch);
    });
}

mio0_status mio0_put_back_writer(const mio0_reader* image, std::uint64_t offset, const std::uint8_t* block,
                                 std::size_t block_size, std::uint64_t room, mio0_write_fn write,
                                 void* write_context, mio0_patch* patch)
{
    if (patch != nullptr)
        *patch = mio0_patch{};
    if (!valid_reader(image) || !valid_span(block, block_size) || patch == nullptr)
        return MIO0_INVALID_ARGUMENT;
    patch->offset = offset;
    return guarded([&] {
        mio0::ReaderInput input(*image, offset);
        // With no writer, the put-back is only checked and described in the patch; plan_put_back
        // relies on this path.
        if (write == nullptr)
            return mio0::put_back_block(input, {block, block_size}, room, nullptr, *patch);
        CallbackTarget target(write, write_context);
        return mio0::put_back_block(input, {block, block_size}, room, &target, *patch);
    });
}

void mio0_swap_pairs(std::uint8_t* bytes, std::size_t length)
{
    // A null pointer is ignored at any length, so the function has no status to report.
    if (bytes != nullptr)
        swap_byte_pairs(bytes, length);
}

} // extern "C"
