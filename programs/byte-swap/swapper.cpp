#include "swapper.hpp"

#include "file_io.hpp"
#include "mio0/mio0.hpp"

namespace {

// Small enough to stay in the cache between the read, the swap and the
// write; even, so that every piece starts on a pair boundary.
constexpr std::size_t piece_size = std::size_t{256} << 10;
static_assert(piece_size % 2 == 0);

SwapStatus stream_result(SwapJob& job, OutputFile& output)
{
    Bytes piece;
    if (!resize_bytes(piece, piece_size))
        return SwapStatus::OutOfMemory;
    for (;;) {
        const std::int64_t got = job.input.read(piece.data(), piece.size());
        if (got < 0)
            return SwapStatus::InputReadFailed;
        const auto length = static_cast<std::size_t>(got);
        if (job.swap_requested)
            mio0::swap_pairs({piece.data(), length});
        if (!output.write(piece.data(), length))
            return SwapStatus::OutputWriteFailed;
        if (length < piece.size())
            return SwapStatus::Ok; // a read stops short only at end of input
    }
}

} // namespace

SwapStatus read_input_file(SwapJob& job)
{
    if (!job.input.open(job.input_path.c_str()))
        return SwapStatus::InputOpenFailed;
    // An output file, even the input itself under any name, is written to a
    // new file that replaces it only once complete: the input stays whole
    // and readable while it is streamed. Standard output is a stream too,
    // written piece by piece as gzip -c writes it, so memory stays small
    // whatever the input: a read error part way leaves there what was
    // written so far.
    job.streaming = true;
    return SwapStatus::Ok;
}

SwapStatus write_result(SwapJob& job)
{
    OutputFile output;
    if (job.to_stdout)
        output.attach_standard_output();
    else if (!output.open(job.output_path.c_str()))
        return SwapStatus::OutputOpenFailed;
    SwapStatus result = SwapStatus::Ok;
    if (job.streaming)
        result = stream_result(job, output);
    else if (!output.write(job.data.data(), job.data.size()))
        result = SwapStatus::OutputWriteFailed;
    // Some systems refuse to replace a file that is still open, and in
    // place the input is the file being replaced.
    job.input.close();
    if (result == SwapStatus::Ok && !output.finish())
        result = SwapStatus::OutputWriteFailed;
    if (result != SwapStatus::Ok)
        output.discard();
    job.data = {};
    return result;
}
