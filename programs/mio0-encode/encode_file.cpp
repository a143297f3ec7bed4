#include "encode_file.hpp"

#include <span>

#include "bytes.hpp"
#include "file_io.hpp"
#include "platform.hpp"

namespace {

// The destination, opened at the first byte of the block.
class LazyOutput {
public:
    explicit LazyOutput(const char* path) : path_(path) {}

    bool write(std::span<const std::uint8_t> bytes) { return open() && file_.write(bytes.data(), bytes.size()); }
    [[nodiscard]] bool finish() { return open() && file_.finish(); }
    void discard()
    {
        if (opened_)
            file_.discard();
    }

private:
    bool open()
    {
        if (!opened_)
            opened_ = file_.open(path_);
        return opened_;
    }

    const char* path_;
    OutputFile file_;
    bool opened_ = false;
};

} // namespace

EncodeResult encode_file(const char* input_path, const char* destination, unsigned threads)
{
    // Read, not mapped: a mapped input that shrinks under the encoder would
    // end it with a bus error.
    Bytes input;
    switch (read_file(input_path, input, mio0::max_encode_input)) {
    case InputStatus::Ok:
        break;
    case InputStatus::OpenFailed:
        return {EncodeCause::InputOpenFailed};
    case InputStatus::ReadFailed:
        return {EncodeCause::InputReadFailed};
    case InputStatus::OutOfMemory:
        return {EncodeCause::None, mio0::Status::OutOfMemory};
    case InputStatus::TooLarge:
        return {EncodeCause::None, mio0::Status::InputTooLarge};
    }

    LazyOutput output(destination);
    std::uint64_t written = 0;
    const mio0::Status status = mio0::encode(
        input, [&](std::span<const std::uint8_t> bytes) { return output.write(bytes); }, written, threads);
    if (status != mio0::Status::Ok) {
        output.discard();
        return {EncodeCause::None, status};
    }
    if (!output.finish())
        return {EncodeCause::None, mio0::Status::WriteFailed};
    return {};
}
