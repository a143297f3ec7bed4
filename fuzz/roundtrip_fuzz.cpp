// Arbitrary bytes: encode, decode in both storages, compare. The bytes are
// also parsed in small chunks by the pipeline that large inputs take, and
// the block passed on in pieces from its streams, both of which must give
// the very same block.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "byte_pairs.hpp"
#include "encoder.hpp"
#include "decode_helper.hpp"

namespace {

void expect_decodes_to(std::span<const std::uint8_t> block, const std::uint8_t* data, std::size_t size)
{
    const Decoded d = decode_at(block, 0);
    if (d.status != DecodeStatus::Ok || d.produced.size() != size || d.info.header.decompressed_size != size)
        std::abort();
    if (size > 0 && std::memcmp(d.produced.data(), data, size) != 0)
        std::abort();
}

// Takes a block in pieces, each compared with the block built in memory.
class SameAs final : public mio0::OutputTarget {
public:
    explicit SameAs(std::span<const std::uint8_t> block) : block_(block) {}
    bool take(const std::uint8_t* bytes, std::size_t length) override
    {
        if (length > block_.size() - at_ || std::memcmp(bytes, block_.data() + at_, length) != 0)
            std::abort();
        at_ += length;
        return true;
    }
    std::size_t at() const { return at_; }

private:
    std::span<const std::uint8_t> block_;
    std::size_t at_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteBuffer block;
    if (encode_block({data, size}, block) != EncodeStatus::Ok)
        std::abort();
    if (size >= 1024) {
        ParseTuning chunked;
        chunked.chunk_size = size / 3; // three chunks and a little
        chunked.guess_lead = size % 97; // often too short, so that guesses fail
        chunked.settle_span = 64;
        ByteBuffer again;
        if (encode_block({data, size}, again, chunked) != EncodeStatus::Ok || again.size() != block.size() ||
            std::memcmp(again.data(), block.data(), block.size()) != 0)
            std::abort();
    }
    SameAs streamed({block.data(), block.size()});
    std::uint64_t written = 0;
    if (encode_block_to({data, size}, streamed, written) != EncodeStatus::Ok || written != block.size() ||
        streamed.at() != block.size())
        std::abort();
    expect_decodes_to({block.data(), block.size()}, data, size);
    swap_byte_pairs(block.data(), block.size());
    expect_decodes_to({block.data(), block.size()}, data, size);
    return 0;
}
