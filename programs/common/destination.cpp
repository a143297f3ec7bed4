#include "destination.hpp"

#include <algorithm>

#include "platform.hpp"

bool Destination::write(const std::uint8_t* bytes, std::size_t length)
{
    if (!failed_ && length > 0 && !put(bytes, length))
        failed_ = true;
    return !failed_;
}

bool Destination::write_zeros(std::uint64_t count)
{
    static const std::uint8_t zeros[std::size_t{1} << 16] = {};
    while (!failed_ && count > 0) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof zeros));
        if (!write(zeros, piece))
            break;
        count -= piece;
    }
    return !failed_;
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const char* path)
{
    discard();
    if (path == nullptr || *path == '\0')
        return false;
    destination_ = open_destination(path);
    return destination_ != nullptr;
}

void OutputFile::attach_standard_output()
{
    discard();
    destination_ = open_standard_output();
}

bool OutputFile::write(const std::uint8_t* bytes, std::size_t length)
{
    return destination_ != nullptr && destination_->write(bytes, length);
}

bool OutputFile::write_zeros(std::uint64_t count)
{
    return destination_ != nullptr && destination_->write_zeros(count);
}

bool OutputFile::finish()
{
    if (destination_ == nullptr)
        return false;
    const bool finished = destination_->finish();
    destination_.reset();
    return finished;
}

void OutputFile::discard()
{
    if (destination_ != nullptr)
        destination_->discard();
    destination_.reset();
}
