// mio0-encode: compresses a whole file into one MIO0 block, or puts the
// block of a file back in place of a block of an image.

#include <cstdio>
#include <cstring>
#include <optional>

#include "command_line.hpp"
#include "encode_file.hpp"
#include "platform.hpp"
#include "program.hpp"
#include "put_back.hpp"
#include "put_back_all.hpp"

namespace {

// Three command-line shapes: the plain usage line, then the two put-back lines after the help
// text, told apart in run_encoder by word count and the word all.
constexpr ProgramText program_text{
    "mio0-encode",
    "[-f] InFile OutFile",
    "    InFile     The name of the file to compress, - for standard input\n"
    "    OutFile    The file that receives the MIO0 block, - for standard output\n"
    "    -f         Replace an OutFile that exists\n"
    "    ImageFile  The file whose block at offset is replaced\n"
    "    offset     The offset of that block, decimal or 0x and hexadecimal\n"
    "    room       The bytes from offset that the new block may take;\n"
    "               by default the stored length of the block there\n"
    "    Folder     A folder made by mio0-decode ImageFile all Folder: every\n"
    "               block whose file changed there is put back\n",
    "InFile ImageFile offset [room]",
    "Folder ImageFile all",
};

// Both cores: the block is the same with any count of threads.
constexpr unsigned encoder_threads = 2;

// A cause this program cannot meet has no message (nullptr).
constexpr const char* message(mio0::Status status)
{
    // A status with no message here falls to fail_unexpected in report, except DoesNotFit, which
    // run_put_back prints with its numbers before report is reached.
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
    case mio0::Status::OutsideImage:
        return "\nThe room reaches past the end of ImageFile\n";
    case mio0::Status::Ok:
    case mio0::Status::OutputTooSmall:
    case mio0::Status::Stopped:
    case mio0::Status::DoesNotFit: // printed with its numbers
    case mio0::Status::InvalidArgument:
    case mio0::Status::InternalFault:
        break;
    }
    return nullptr;
}

// None has no message: both callers test for None before asking.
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

// Prints the status's message, or the library's text as an unexpected fault for a status this
// program has none for.
int report(mio0::Status status)
{
    const char* text = message(status);
    return text != nullptr ? fail(text) : fail_unexpected(mio0::status_text(status));
}

// Only the exact word - counts as a standard stream; any other name is treated as a path.
bool is_standard_stream(const char* path) { return std::strcmp(path, "-") == 0; }

int run_put_back(const char* input, const char* image, const char* offset_text, const char* room_text)
{
    // Both numbers are parsed before prepare_process, so a bad offset or room is refused before
    // anything is touched.
    const std::optional<std::uint32_t> offset = parse_offset(offset_text);
    if (!offset)
        return refuse("\nInvalid offset\n");
    std::optional<std::uint32_t> room;
    if (room_text != nullptr && !(room = parse_offset(room_text)))
        return refuse("\nInvalid room\n");
    prepare_process();
    // Without a room word, mio0::room_of_block is passed, which the usage text describes as the
    // stored length of the block already at offset.
    const PutBackResult result = put_back(input, image, *offset, room ? *room : mio0::room_of_block);
    if (result.ok())
        return exit_success;
    // A cause outside the library is reported first; result.status is looked at only when the
    // cause is None.
    if (result.cause != PutBackCause::None)
        return fail(message(result.cause));
    // A new block of 5000 bytes against a room of 4096 prints "Block does not fit: 5000 bytes,
    // room for 4096".
    if (result.status == mio0::Status::DoesNotFit) {
        std::printf("\nBlock does not fit: %llu bytes, room for %llu\n",
                    static_cast<unsigned long long>(result.new_length), static_cast<unsigned long long>(result.room));
        return exit_failure;
    }
    return report(result.status);
}

// One line per refused block; offsets print as eight upper-case hex digits, matching the names of
// the files mio0-decode writes.
void print_refusal(const Refusal& refusal)
{
    const auto offset = static_cast<unsigned>(refusal.offset);
    switch (refusal.kind) {
    case Refusal::Kind::NotThere:
        std::printf("No block at 0x%08X of ImageFile as listed: it changed since the extraction\n", offset);
        return;
    case Refusal::Kind::Unreadable:
        std::printf("Could not read input file 0x%08X.bin\n", offset);
        return;
    case Refusal::Kind::TooLarge:
        std::printf("Input is too large for MIO0: 0x%08X.bin\n", offset);
        return;
    case Refusal::Kind::DoesNotFit:
        std::printf("Block 0x%08X does not fit: %llu bytes, room for %llu\n", offset,
                    static_cast<unsigned long long>(refusal.new_length), static_cast<unsigned long long>(refusal.room));
        return;
    case Refusal::Kind::OutsideImage:
        std::printf("Block 0x%08X: the listed room reaches past the end of ImageFile\n", offset);
        return;
    case Refusal::Kind::Overlap:
        std::printf("Block 0x%08X would overlap the block at 0x%08X\n", offset, static_cast<unsigned>(refusal.other));
        return;
    }
}

int run_put_back_all(const char* folder, const char* image)
{
    prepare_process();
    const PutBackAllResult result = put_back_all(folder, image);
    if (result.ok())
        return exit_success;
    // Checked in order: a missing listing, then a malformed line (0 is taken as none), then a
    // cause outside the library, then the refused blocks after one blank line.
    if (result.listing_missing)
        return fail("\nCould not read Folder/blocks.tsv\n");
    if (result.bad_line != 0) {
        std::printf("\nNot a listing: Folder/blocks.tsv, line %zu\n", result.bad_line);
        return exit_failure;
    }
    if (result.cause != PutBackCause::None)
        return fail(message(result.cause));
    std::fputs("\n", stdout);
    for (const Refusal& refusal : result.refusals)
        print_refusal(refusal);
    return exit_failure;
}

int run_encoder(int argc, char** argv)
{
    if (const auto answered = answer_help_or_version(program_text, argc, argv))
        return *answered;
    // "-f" first: an OutFile that exists may be replaced.
    const bool force = argc > 1 && std::strcmp(argv[1], "-f") == 0;
    const int words = argc - (force ? 1 : 0);
    // word skips past -f when it is given, so word[1] is the first operand in every form.
    char** word = argv + (force ? 1 : 0);
    // words counts the program name, so 3 to 5 means two to four operands: InFile OutFile, InFile
    // ImageFile offset [room], or Folder ImageFile all.
    if (words < 3 || words > 5) {
        print_usage(program_text, argc, argv);
        return exit_usage;
    }
    // The image is read at its offsets and replaced: never a stream.
    if (words >= 4 && is_standard_stream(word[2]))
        return refuse("\nImageFile cannot be -\n");
    // With four words, all in the offset's place selects the folder form; any other fourth word is
    // parsed as an offset in run_put_back.
    if (words == 4 && std::strcmp(word[3], "all") == 0) {
        // A folder is read file by file, never from standard input.
        if (is_standard_stream(word[1]))
            return refuse("\nFolder cannot be -\n");
        return run_put_back_all(word[1], word[2]);
    }
    if (words >= 4)
        return run_put_back(word[1], word[2], word[3], words == 5 ? word[4] : nullptr);
    prepare_process();

    // Only this form passes force on; the put-back calls above take no such flag.
    const EncodeResult result = encode_file(word[1], word[2], encoder_threads, force);
    switch (result.cause) {
    case EncodeCause::None:
        break;
    case EncodeCause::InputOpenFailed:
        return fail("\nCould not open input file\n");
    case EncodeCause::InputReadFailed:
        return fail("\nCould not read input file\n");
    case EncodeCause::OutputExists:
        return fail("\nOutFile exists; give -f first to replace it\n");
    }
    // With cause None, the status comes from the library or from encode_file's own mapping
    // (OutOfMemory, InputTooLarge, WriteFailed), and report prints it.
    if (result.status != mio0::Status::Ok)
        return report(result.status);
    return exit_success;
}

} // namespace

int main(int argc, char** argv) { return run_with_arguments(argc, argv, run_encoder); }
