// libmio0 for C++20: the C interface of mio0.h with spans, enum classes and
// [[nodiscard]] statuses, in namespace mio0. Every function here is an
// inline call of its C counterpart and keeps that one's contract (mio0.h):
// it reads and writes only inside the spans it is given, never prints,
// exits or keeps global state, and reports every failure by its Status. An
// exception thrown by a callback of the caller passes through the library
// untouched by it: the library stops, and the exception reaches the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <ostream>
#include <span>
#include <type_traits>
#include <utility>

#include "mio0/mio0.h"

namespace mio0 {

#define MIO0_STATUS_ENUMERATOR(c_name, cpp_name, value, text) cpp_name = MIO0_##c_name,
enum class Status : int { MIO0_STATUS_LIST(MIO0_STATUS_ENUMERATOR) };
#undef MIO0_STATUS_ENUMERATOR

#define MIO0_STATUS_VALUE(c_name, cpp_name, value, text) Status::cpp_name,
// Every status, in the order of the list.
inline constexpr Status all_statuses[] = {MIO0_STATUS_LIST(MIO0_STATUS_VALUE)};
#undef MIO0_STATUS_VALUE
inline constexpr std::size_t status_count = std::size(all_statuses);

// The status's name as it is spelled here ("BadMagic"), for messages and
// test failures.
constexpr const char* status_name(Status status)
{
#define MIO0_STATUS_CASE(c_name, cpp_name, value, text) \
    case Status::cpp_name:                              \
        return #cpp_name;
    switch (status) {
        MIO0_STATUS_LIST(MIO0_STATUS_CASE)
    }
#undef MIO0_STATUS_CASE
    return "unknown status";
}

inline const char* status_text(Status status) { return mio0_status_text(static_cast<mio0_status>(status)); }

inline std::ostream& operator<<(std::ostream& out, Status status) { return out << status_name(status); }

inline const char* version() { return mio0_version(); }

enum class Storage : int {
    Normal = MIO0_STORAGE_NORMAL,   // starts with "MIO0"
    Swapped = MIO0_STORAGE_SWAPPED, // every byte pair exchanged: "IM0O"
};

// What the library knows of a block that decodes.
struct Block {
    std::uint64_t offset = 0;
    Storage storage = Storage::Normal;
    std::uint32_t decompressed_size = 0; // D
    std::uint32_t pairs_offset = 0;      // P
    std::uint32_t literals_offset = 0;   // L
    std::uint64_t literal_count = 0;     // N
    std::uint64_t stored_length = 0;     // L + N, the block's extent

    static Block from(const mio0_block& c)
    {
        return {c.offset,          static_cast<Storage>(c.storage), c.decompressed_size, c.pairs_offset,
                c.literals_offset, c.literal_count,                 c.stored_length};
    }
    friend bool operator==(const Block&, const Block&) = default;
};

// An input read at positions, for data that is not held in memory (see
// mio0_reader). `size` is the count of bytes known to be there; a reader
// whose end is not known yet (a pipe) returns true from extensible() and
// grows `size` in extend().
class Reader {
public:
    explicit Reader(std::uint64_t known_size = 0) : size(known_size) {}
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    virtual ~Reader() = default;

    // Copies bytes [position, position + bytes.size()), all below size.
    [[nodiscard]] virtual bool read(std::uint64_t position, std::span<std::uint8_t> bytes) = 0;
    virtual bool extensible() const { return false; }
    // Makes size at least `want`, or all there is; false on a read failure.
    [[nodiscard]] virtual bool extend(std::uint64_t want)
    {
        (void)want;
        return true;
    }

    std::uint64_t size;
};

namespace detail {

// Carries a callback's exception across the C interface.
struct Trap {
    std::exception_ptr caught;
    void rethrow()
    {
        if (caught)
            std::rethrow_exception(std::exchange(caught, nullptr));
    }
};

struct ReaderBridge {
    Reader& reader;
    Trap& trap;
    mio0_reader c;

    ReaderBridge(Reader& r, Trap& t) : reader(r), trap(t), c{this, r.size, &read, r.extensible() ? &extend : nullptr} {}

    static int read(void* context, std::uint64_t position, std::uint8_t* bytes, std::size_t length)
    {
        auto& self = *static_cast<ReaderBridge*>(context);
        try {
            return self.reader.read(position, {bytes, length}) ? 0 : 1;
        } catch (...) {
            self.trap.caught = std::current_exception();
            return 1;
        }
    }
    static int extend(void* context, std::uint64_t want, std::uint64_t* size)
    {
        auto& self = *static_cast<ReaderBridge*>(context);
        try {
            const bool ok = self.reader.extend(want);
            *size = self.reader.size;
            return ok ? 0 : 1;
        } catch (...) {
            self.trap.caught = std::current_exception();
            return 1;
        }
    }
};

template <typename Write>
struct WriteBridge {
    Write& write;
    Trap& trap;
    static int call(void* context, const std::uint8_t* bytes, std::size_t length)
    {
        auto& self = *static_cast<WriteBridge*>(context);
        try {
            return self.write(std::span<const std::uint8_t>(bytes, length)) ? 0 : 1;
        } catch (...) {
            self.trap.caught = std::current_exception();
            return 1;
        }
    }
};

template <typename Found>
struct FoundBridge {
    Found& found;
    Trap& trap;
    static int call(void* context, const mio0_block* block)
    {
        auto& self = *static_cast<FoundBridge*>(context);
        try {
            return self.found(Block::from(*block)) ? 0 : 1;
        } catch (...) {
            self.trap.caught = std::current_exception();
            return 1;
        }
    }
};

inline Status status_of(mio0_status status) { return static_cast<Status>(status); }

} // namespace detail

// The block at `offset` of `src`: Ok exactly when it decodes (mio0_block_at).
[[nodiscard]] inline Status block_at(std::span<const std::uint8_t> src, std::uint64_t offset, Block& block)
{
    mio0_block c{};
    const Status status = detail::status_of(mio0_block_at(src.data(), src.size(), offset, &c));
    if (status == Status::Ok)
        block = Block::from(c);
    return status;
}

[[nodiscard]] inline Status block_at(Reader& reader, std::uint64_t offset, Block& block)
{
    detail::Trap trap;
    detail::ReaderBridge bridge(reader, trap);
    mio0_block c{};
    const Status status = detail::status_of(mio0_block_at_reader(&bridge.c, offset, &c));
    trap.rethrow();
    if (status == Status::Ok)
        block = Block::from(c);
    return status;
}

// Decodes the block at `offset` of `src` into exactly D bytes of `dst`
// (mio0_decode); OutputTooSmall, with nothing written, when dst is shorter.
[[nodiscard]] inline Status decode(std::span<const std::uint8_t> src, std::uint64_t offset,
                                   std::span<std::uint8_t> dst, Block* block = nullptr)
{
    mio0_block c{};
    const Status status = detail::status_of(mio0_decode(src.data(), src.size(), offset, dst.data(), dst.size(), &c));
    if (status == Status::Ok && block != nullptr)
        *block = Block::from(c);
    return status;
}

// Decodes the block at `offset` of the reader's input, passing exactly D
// bytes to write(std::span<const std::uint8_t>) -> bool in pieces
// (mio0_decode_reader).
template <typename Write>
[[nodiscard]] Status decode(Reader& reader, std::uint64_t offset, Write&& write, Block* block = nullptr)
{
    detail::Trap trap;
    detail::ReaderBridge bridge(reader, trap);
    detail::WriteBridge<std::remove_reference_t<Write>> writer{write, trap};
    mio0_block c{};
    const Status status = detail::status_of(mio0_decode_reader(
        &bridge.c, offset, &detail::WriteBridge<std::remove_reference_t<Write>>::call, &writer, &c));
    trap.rethrow();
    if (status == Status::Ok && block != nullptr)
        *block = Block::from(c);
    return status;
}

// Tells found(const Block&) -> bool every block of `src`, in increasing order
// of offset; returning false stops the listing with Stopped
// (mio0_find_blocks).
template <typename Found>
[[nodiscard]] Status find_blocks(std::span<const std::uint8_t> src, Found&& found)
{
    detail::Trap trap;
    detail::FoundBridge<std::remove_reference_t<Found>> bridge{found, trap};
    const Status status = detail::status_of(mio0_find_blocks(
        src.data(), src.size(), &detail::FoundBridge<std::remove_reference_t<Found>>::call, &bridge));
    trap.rethrow();
    return status;
}

template <typename Found>
[[nodiscard]] Status find_blocks(Reader& reader, Found&& found)
{
    detail::Trap trap;
    detail::ReaderBridge input(reader, trap);
    detail::FoundBridge<std::remove_reference_t<Found>> bridge{found, trap};
    const Status status = detail::status_of(mio0_find_blocks_reader(
        &input.c, &detail::FoundBridge<std::remove_reference_t<Found>>::call, &bridge));
    trap.rethrow();
    return status;
}

inline constexpr std::uint64_t max_encode_input = MIO0_MAX_ENCODE_INPUT;

// The largest block that encode writes for `size` bytes; 0 when too large.
inline std::size_t encode_bound(std::size_t size) { return mio0_encode_bound(size); }

// Compresses `src` into one block in normal storage, the optimal parse,
// deterministic (mio0_encode). `written` is the block's length, 0 after a
// failure.
[[nodiscard]] inline Status encode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                                   std::size_t& written, unsigned threads = 1)
{
    return detail::status_of(mio0_encode(src.data(), src.size(), dst.data(), dst.size(), &written, threads));
}

// The same block passed to write(std::span<const std::uint8_t>) -> bool in
// order, in pieces of 256 KiB, once the parse is complete; the literals are
// never held (mio0_encode_writer). `written` is the block's length, 0 after
// a failure.
template <typename Write>
    requires std::is_invocable_r_v<bool, Write&, std::span<const std::uint8_t>>
[[nodiscard]] Status encode(std::span<const std::uint8_t> src, Write&& write, std::uint64_t& written,
                            unsigned threads = 1)
{
    detail::Trap trap;
    detail::WriteBridge<std::remove_reference_t<Write>> writer{write, trap};
    const Status status = detail::status_of(mio0_encode_writer(
        src.data(), src.size(), &detail::WriteBridge<std::remove_reference_t<Write>>::call, &writer, &written, threads));
    trap.rethrow();
    return status;
}

inline constexpr std::uint64_t room_of_block = MIO0_ROOM_OF_BLOCK;

// What a put-back changes: `write_length` bytes of its output at `offset`,
// then `zero_length` zeros (mio0_patch).
struct Patch {
    std::uint64_t offset = 0;
    std::uint64_t write_length = 0;
    std::uint64_t zero_length = 0;
    std::uint64_t new_length = 0;
    std::uint64_t room = 0;
    Storage storage = Storage::Normal;

    static Patch from(const mio0_patch& c)
    {
        return {c.offset, c.write_length, c.zero_length, c.new_length, c.room, static_cast<Storage>(c.storage)};
    }
};

inline std::size_t put_back_bound(std::size_t block_size) { return mio0_put_back_bound(block_size); }

// Puts `block` in place of the block at `offset` of `image`, in its storage,
// within `room` bytes (mio0_put_back). `patch` is filled on Ok and, with
// the lengths, on DoesNotFit.
[[nodiscard]] inline Status put_back(std::span<const std::uint8_t> image, std::uint64_t offset,
                                     std::span<const std::uint8_t> block, std::uint64_t room,
                                     std::span<std::uint8_t> dst, Patch& patch)
{
    mio0_patch c{};
    const Status status = detail::status_of(mio0_put_back(image.data(), image.size(), offset, block.data(),
                                                          block.size(), room, dst.data(), dst.size(), &c));
    patch = Patch::from(c);
    return status;
}

[[nodiscard]] inline Status put_back(Reader& image, std::uint64_t offset, std::span<const std::uint8_t> block,
                                     std::uint64_t room, std::span<std::uint8_t> dst, Patch& patch)
{
    detail::Trap trap;
    detail::ReaderBridge bridge(image, trap);
    mio0_patch c{};
    const Status status = detail::status_of(
        mio0_put_back_reader(&bridge.c, offset, block.data(), block.size(), room, dst.data(), dst.size(), &c));
    trap.rethrow();
    patch = Patch::from(c);
    return status;
}

// The same put-back with the bytes to place passed to
// write(std::span<const std::uint8_t>) -> bool in pieces, once checked
// (mio0_put_back_writer).
template <typename Write>
    requires std::is_invocable_r_v<bool, Write&, std::span<const std::uint8_t>>
[[nodiscard]] Status put_back(Reader& image, std::uint64_t offset, std::span<const std::uint8_t> block,
                              std::uint64_t room, Write&& write, Patch& patch)
{
    detail::Trap trap;
    detail::ReaderBridge bridge(image, trap);
    detail::WriteBridge<std::remove_reference_t<Write>> writer{write, trap};
    mio0_patch c{};
    const Status status = detail::status_of(
        mio0_put_back_writer(&bridge.c, offset, block.data(), block.size(), room,
                             &detail::WriteBridge<std::remove_reference_t<Write>>::call, &writer, &c));
    trap.rethrow();
    patch = Patch::from(c);
    return status;
}

// Checks the put-back and describes it in `patch`, writing nothing
// (mio0_put_back_writer with no writer).
[[nodiscard]] inline Status plan_put_back(Reader& image, std::uint64_t offset, std::span<const std::uint8_t> block,
                                          std::uint64_t room, Patch& patch)
{
    detail::Trap trap;
    detail::ReaderBridge bridge(image, trap);
    mio0_patch c{};
    const Status status = detail::status_of(
        mio0_put_back_writer(&bridge.c, offset, block.data(), block.size(), room, nullptr, nullptr, &c));
    trap.rethrow();
    patch = Patch::from(c);
    return status;
}

// Exchanges the byte pairs of `bytes` in place (mio0_swap_pairs).
inline void swap_pairs(std::span<std::uint8_t> bytes) { mio0_swap_pairs(bytes.data(), bytes.size()); }

} // namespace mio0
