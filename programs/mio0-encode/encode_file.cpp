#include "encode_file.hpp"

#include <filesystem>
#include <span>
#include <system_error>

#include "bytes.hpp"
#include "file_io.hpp"
#include "platform.hpp"
#include "put_back.hpp"
#include "staging.hpp"

namespace {

// What a destination's name holds when it opens without -f, when it is to
// be a new file: nothing, or a link that leads to nothing yet (followed, so
// the block takes its target's name).
struct NameAtOpen {
    bool link = false;
    std::filesystem::path target; // the link's text
};

NameAtOpen look_at_name(const char* path)
{
    std::error_code error;
    NameAtOpen name;
    name.link = std::filesystem::is_symlink(std::filesystem::symlink_status(file_system_path(path), error));
    if (name.link)
        name.target = std::filesystem::read_symlink(file_system_path(path), error);
    return name;
}

// True while the name is as it was at the open: it reaches nothing, and it
// is no link, or the same link it was. Anything made there since (a file, a
// link of any kind, a folder, a FIFO, the target of the link) is the
// user's, and the rename would take its name.
bool name_still_free(const char* path, const NameAtOpen& at_open)
{
    std::error_code error;
    const auto own = std::filesystem::symlink_status(file_system_path(path), error);
    if (own.type() == std::filesystem::file_type::not_found)
        return true;
    if (std::filesystem::exists(std::filesystem::status(file_system_path(path), error)))
        return false;
    return at_open.link && std::filesystem::is_symlink(own) &&
           std::filesystem::read_symlink(file_system_path(path), error) == at_open.target && !error;
}

// The destination, opened at the first byte of the block. Without -f, a
// file that is not to be replaced may appear at its name while the input is
// parsed, or while the block is written: it is looked for at both moments,
// the last with the signals held just before the rename. A name of an
// inherited descriptor (-, /dev/stdout, /dev/fd/N) is written through it,
// never replaced: there is nothing there to keep, whatever it leads to.
class LazyOutput {
public:
    LazyOutput(const char* path, bool replace_existing)
        : path_(path), keep_existing_(!replace_existing && !names_inherited_descriptor(path))
    {
    }

    bool write(std::span<const std::uint8_t> bytes) { return open() && file_.write(bytes.data(), bytes.size()); }
    [[nodiscard]] bool finish() { return open() && file_.finish(); }
    void discard()
    {
        if (opened_)
            file_.discard();
    }
    bool found_existing() const { return found_existing_; }

    // Whether a file not to be replaced holds the name now.
    bool name_taken()
    {
        found_existing_ = found_existing_ || (keep_existing_ && is_image_file(path_));
        return found_existing_;
    }

private:
    bool open()
    {
        if (opened_ || name_taken())
            return opened_;
        const NameAtOpen at_open = keep_existing_ ? look_at_name(path_) : NameAtOpen{};
        opened_ = file_.open(path_);
        // Only a destination that is replaced by a rename asks this check;
        // a device or a FIFO already at the name is written as it is.
        if (opened_ && keep_existing_)
            file_.set_commit_check([this, at_open] {
                found_existing_ = !name_still_free(path_, at_open);
                return !found_existing_;
            });
        return opened_;
    }

    const char* path_;
    bool keep_existing_;
    OutputFile file_;
    bool opened_ = false;
    bool found_existing_ = false;
};

} // namespace

EncodeResult encode_file(const char* input_path, const char* destination, unsigned threads,
                         bool replace_existing)
{
    // Read, not mapped: a mapped input that shrinks under the encoder would
    // end it with a bus error.
    // A slip (the offset forgotten) must not replace an image with a block:
    // refused before the input is read, and looked for again later.
    LazyOutput output(destination, replace_existing);
    if (output.name_taken())
        return {EncodeCause::OutputExists};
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

    std::uint64_t written = 0;
    const mio0::Status status = mio0::encode(
        input, [&](std::span<const std::uint8_t> bytes) { return output.write(bytes); }, written, threads);
    if (status != mio0::Status::Ok)
        output.discard();
    else if (output.finish())
        return {};
    if (output.found_existing())
        return {EncodeCause::OutputExists};
    return {EncodeCause::None, status != mio0::Status::Ok ? status : mio0::Status::WriteFailed};
}
