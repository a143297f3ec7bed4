/*
 * Three entry points share one build. Each rejects inputs above max_encode_input, then wraps the
 * destination in a BlockBuilder: an owned buffer, a caller's room, or streamed buffers. start()
 * sizes the room, the parse feeds tokens through a PathSettler, and finish() writes the header;
 * only the streamed form then passes the block to the sink.
 */
#include "encoder.hpp"

#include <exception>

#include "block_builder.hpp"
#include "parse_pipeline.hpp"
#include "path_settler.hpp"

namespace {

EncodeStatus build(BlockBuilder& builder, std::span<const std::uint8_t> input, const ParseTuning& tuning)
{
    if (const EncodeStatus status = builder.start(); status != EncodeStatus::Ok)
        return status;
    try {
        PathSettler path(builder.tokens(), tuning.settle_span);
        parse_shortest_path(input, tuning, path);
    } catch (const std::exception&) {
        // The parse's allocations throw, and any std::exception is reported as OutOfMemory;
        // finish() is then not reached.
        return EncodeStatus::OutOfMemory; // the match finder's tables, the kept edges, the chunk buffers
    }
    return builder.finish();
}

} // namespace

EncodeStatus encode_block(std::span<const std::uint8_t> input, ByteBuffer& block, const ParseTuning& tuning)
{
    if (input.size() > max_encode_input)
        return EncodeStatus::InputTooLarge;
    BlockBuilder builder(block, input);
    return build(builder, input, tuning);
}

std::size_t encode_room(std::size_t input_size) { return BlockBuilder::room_for(input_size); }

EncodeStatus encode_block_into(std::span<const std::uint8_t> input, std::span<std::uint8_t> block,
                               std::size_t& written, const ParseTuning& tuning)
{
    written = 0;
    if (input.size() > max_encode_input)
        return EncodeStatus::InputTooLarge;
    BlockBuilder builder(block, input);
    const EncodeStatus status = build(builder, input, tuning);
    // written stays 0 unless the whole build succeeded.
    if (status == EncodeStatus::Ok)
        written = static_cast<std::size_t>(builder.length());
    return status;
}

EncodeStatus encode_block_to(std::span<const std::uint8_t> input, mio0::OutputTarget& sink, std::uint64_t& written,
                             const ParseTuning& tuning)
{
    written = 0;
    if (input.size() > max_encode_input)
        return EncodeStatus::InputTooLarge;
    // Holds the header, flags and pairs only, and lives until write_to has read them.
    ByteBuffer streams;
    BlockBuilder builder = BlockBuilder::streamed(streams, input);
    if (const EncodeStatus status = build(builder, input, tuning); status != EncodeStatus::Ok)
        return status;
    // A refusing sink may have taken part of the block, yet written stays 0.
    if (const EncodeStatus status = builder.write_to(sink); status != EncodeStatus::Ok)
        return status;
    written = builder.length();
    return EncodeStatus::Ok;
}
