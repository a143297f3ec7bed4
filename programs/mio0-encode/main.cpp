// mio0-encode: compresses a whole file into one MIO0 block, or puts the
// block of a file back in place of a block of an image.

#include <cstdio>
#include <optional>

#include "bytes.hpp"
#include "command_line.hpp"
#include "file_io.hpp"
#include "platform.hpp"
#include "program.hpp"
#include "put_back.hpp"

namespace {

constexpr ProgramText program_text{
    "mio0-encode",
    "InFile OutFile",
    "    InFile     The name of the file to compress\n"
    "    OutFile    The file that receives the MIO0 block\n"
    "    ImageFile  The file whose block at offset is replaced\n"
    "    offset     The offset of that block, decimal or 0x and hexadecimal\n",
    "InFile ImageFile offset",
};

// Both cores: the block is the same with any count of threads.
constexpr unsigned encoder_threads = 2;

// A cause this program cannot meet has no message (nullptr).
constexpr const char* message(mio0::Status status)
{
    switch (status) {
    case mio0::Status::HeaderCutShort:
    case mio0::Status::BadMagic:
    case mio0::Status::SizesWrap:
    case mio0::Status::Truncated:
    case mio0::Status::BadReference:
        return "\nData is not MIO0\n"; // no block decodes at the offset
    case mio0::Status::OutOfMemory:
        return "\nCould not allocate memory\n";
    case mio0::Status::InputTooLarge:
        return "\nInput is too large for MIO0\n";
    case mio0::Status::ReadFailed:
        return "\nCould not open file\n";
    case mio0::Status::WriteFailed:
        return "\nCould not write the file\n";
    case mio0::Status::Ok:
    case mio0::Status::OutputTooSmall:
    case mio0::Status::Stopped:
    case mio0::Status::DoesNotFit: // printed with its numbers
    case mio0::Status::OutsideImage:
    case mio0::Status::InvalidArgument:
    case mio0::Status::InternalFault:
        break;
    }
    return nullptr;
}

constexpr const char* message(PutBackCause cause)
{
    switch (cause) {
    case PutBackCause::InputOpenFailed:
        return "\nCould not open input file\n";
    case PutBackCause::InputReadFailed:
        return "\nCould not read input file\n";
    case PutBackCause::InputTooLarge:
        return "\nInput is too large for MIO0\n";
    case PutBackCause::OutOfMemory:
        return "\nCould not allocate memory\n";
    case PutBackCause::ImageUnreadable:
        return "\nCould not open file\n";
    case PutBackCause::WriteFailed:
        return "\nCould not write the file\n";
    case PutBackCause::CheckFailed:
        return "\nInternal fault: the new block would not decode to InFile; ImageFile is unchanged\n";
    case PutBackCause::None:
        break;
    }
    return nullptr;
}

int report(mio0::Status status)
{
    const char* text = message(status);
    return text != nullptr ? fail(text) : fail_unexpected(mio0::status_text(status));
}

int run_put_back(const char* input, const char* image, const char* offset_text)
{
    const std::optional<std::uint32_t> offset = parse_offset(offset_text);
    if (!offset)
        return refuse("\nInvalid offset\n");
    prepare_process();
    const PutBackResult result = put_back(input, image, *offset);
    if (result.ok())
        return exit_success;
    if (result.cause != PutBackCause::None)
        return fail(message(result.cause));
    if (result.status == mio0::Status::DoesNotFit) {
        std::printf("\nBlock does not fit: %llu bytes, room for %llu\n",
                    static_cast<unsigned long long>(result.new_length), static_cast<unsigned long long>(result.room));
        return exit_failure;
    }
    return report(result.status);
}

int run_encoder(int argc, char** argv)
{
    if (const auto answered = answer_help_or_version(program_text, argc, argv))
        return *answered;
    if (argc != 3 && argc != 4) {
        print_usage(program_text, argc, argv);
        return exit_usage;
    }
    if (argc == 4)
        return run_put_back(argv[1], argv[2], argv[3]);
    prepare_process();

    // Read, not mapped: a mapped input that shrinks under the encoder would
    // end it with a bus error.
    Bytes input;
    switch (read_file(argv[1], input, mio0::max_encode_input)) {
    case InputStatus::Ok:
        break;
    case InputStatus::OpenFailed:
        return fail("\nCould not open input file\n");
    case InputStatus::OutOfMemory:
        return report(mio0::Status::OutOfMemory);
    case InputStatus::ReadFailed:
        return fail("\nCould not read input file\n");
    case InputStatus::TooLarge:
        return report(mio0::Status::InputTooLarge);
    }

    Bytes block;
    std::size_t length = 0;
    if (!resize_bytes(block, mio0::encode_bound(input.size())))
        return report(mio0::Status::OutOfMemory);
    if (const mio0::Status status = mio0::encode(input, {block.data(), block.size()}, length, encoder_threads);
        status != mio0::Status::Ok)
        return report(status);

    OutputFile output;
    if (!output.open(argv[2]) || !output.write(block.data(), length) || !output.finish())
        return fail("\nCould not write the file\n");
    return exit_success;
}

} // namespace

int main(int argc, char** argv) { return run_with_arguments(argc, argv, run_encoder); }
