// mio0-decode: decodes the MIO0 block at an offset of a file, or lists
// every block of a file.

#include <cstring>

#include "command_line.hpp"
#include "decode_file.hpp"
#include "extract_all.hpp"
#include "platform.hpp"
#include "program.hpp"

namespace {

// The usage text; run_decoder also accepts list and all in the offset's place.
constexpr ProgramText program_text{
    "mio0-decode",
    "filename [offset | list] destination",
    "    filename      The name of the file to decode MIO0 data from\n"
    "    offset        The offset within the file to decode MIO0 data\n"
    "    destination   The destination file for decoding\n",
};

// Several causes share a message; a cause this program cannot meet has
// none (nullptr).
constexpr const char* message(mio0::Status status)
{
    // Statuses with no message here return nullptr, which report turns into fail_unexpected with
    // the library's own text.
    switch (status) {
    case mio0::Status::HeaderCutShort:
    case mio0::Status::BadMagic:
    case mio0::Status::Truncated:
    case mio0::Status::BadReference:
        return "\nData is not MIO0\n";
    // SizesWrap counts here as an allocation failure, while mio0-encode reports it as data that is
    // not MIO0.
    case mio0::Status::SizesWrap:
    case mio0::Status::OutOfMemory:
        return "\nCould not allocate memory\n";
    case mio0::Status::ReadFailed:
        return "\nCould not open file\n";
    case mio0::Status::WriteFailed:
        return "\nCould not write the file\n";
    case mio0::Status::Ok:
    case mio0::Status::OutputTooSmall:
    case mio0::Status::Stopped:
    case mio0::Status::InputTooLarge:
    case mio0::Status::DoesNotFit:
    case mio0::Status::OutsideImage:
    case mio0::Status::InvalidArgument:
    case mio0::Status::InternalFault:
        break;
    }
    return nullptr;
}

// Every FileCause has a message, so the nullptr after the switch is reached only for a value
// outside the enum.
constexpr const char* message(FileCause cause)
{
    switch (cause) {
    case FileCause::InputUnopenable:
    case FileCause::InputReadFailed:
        return "\nCould not open file\n";
    case FileCause::OutOfMemory:
        return "\nCould not allocate memory\n";
    case FileCause::WriteFailed:
        return "\nCould not write the file\n";
    case FileCause::NoBlocks:
        return "\nData is not MIO0\n";
    case FileCause::FolderTaken:
        return "\nThe destination folder exists and is not empty\n";
    case FileCause::FolderUnwritable:
        return "\nCould not create the destination folder\n";
    }
    return nullptr;
}

// Maps the run's outcome to the exit code: success, a known message, or the library's status text
// as an unexpected fault.
int report(const RunStatus& status)
{
    if (succeeded(status))
        return exit_success;
    if (const auto* library = std::get_if<mio0::Status>(&status)) {
        const char* text = message(*library);
        return text != nullptr ? fail(text) : fail_unexpected(mio0::status_text(*library));
    }
    return fail(message(std::get<FileCause>(status)));
}

int run_decoder(int argc, char** argv)
{
    if (const auto answered = answer_help_or_version(program_text, argc, argv))
        return *answered;
    // The program name plus exactly three operands: input, mode (an offset, list or all) and
    // destination.
    if (argc != 4) {
        print_usage(program_text, argc, argv);
        return exit_usage;
    }
    const bool listing = std::strcmp(argv[2], "list") == 0;
    const bool extracting = std::strcmp(argv[2], "all") == 0;
    // Refused before any file is opened, so no destination is touched.
    const std::optional<std::uint32_t> offset = parse_offset(argv[2]);
    if (!listing && !extracting && !offset)
        return refuse("\nInvalid offset\n");
    // A folder of files cannot go to standard output; a folder named "-"
    // would only surprise whoever expected a stream.
    if (extracting && std::strcmp(argv[3], "-") == 0)
        return refuse("\nFolder cannot be -\n");
    // Reached only after every refusal, so a refused command line never calls prepare_process.
    prepare_process();
    if (extracting)
        return report(extract_all(argv[1], argv[3]));
    // offset is dereferenced only when neither listing nor extracting holds, and the check above
    // has then proved it has a value.
    return report(listing ? list_blocks(argv[1], argv[3]) : decode_file(argv[1], *offset, argv[3]));
}

} // namespace

int main(int argc, char** argv) { return run_with_arguments(argc, argv, run_decoder); }
