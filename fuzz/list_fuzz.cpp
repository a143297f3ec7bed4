// Arbitrary bytes listed through a caller's reader, as the programs list
// files, with small pieces and table granules so that their boundaries
// fall everywhere: every listed row must be a block the decoder accepts
// with the same storage, size and extent, and every offset the decoder
// accepts must be listed.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "block_scan.hpp"
#include "decode_helper.hpp"


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> file(data, size);
    const mio0_reader reader = memory_reader(file);
    const ScanTuning tuning{size > 0 ? 1 + data[0] % 97u : 1, size > 1 ? 1 + data[1] % 33u : 1};
    CollectedBlocks sink;
    if (scan_reader(reader, sink, tuning) != DecodeStatus::Ok)
        std::abort();

    std::size_t next = 0;
    for (std::uint64_t offset = 0; offset < size; ++offset) {
        const Decoded d = decode_at(file, offset);
        const bool listed = next < sink.blocks.size() && sink.blocks[next].offset == offset;
        if (listed != (d.status == DecodeStatus::Ok))
            std::abort();
        if (listed) {
            const FoundBlock& row = sink.blocks[next++];
            if (row.swapped != d.info.header.swapped || row.decompressed_size != d.info.header.decompressed_size ||
                row.stored_length != d.info.stored_length())
                std::abort();
        }
    }
    if (next != sink.blocks.size())
        std::abort();
    return 0;
}
