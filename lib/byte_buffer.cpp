/*
 * Owns one malloc-family allocation and its size. Moves hand the pointer over and leave the source
 * empty, and every path that drops the bytes goes through release(), which frees and zeroes both
 * fields.
 */
#include "byte_buffer.hpp"

#include <cstdlib>
#include <utility>

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept
{
    if (this != &other) {
        release();
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

ByteBuffer::~ByteBuffer() { release(); }

bool ByteBuffer::resize(std::size_t size)
{
    if (size == size_)
        return true;
    // Size 0 frees instead of calling realloc, whose result for 0 bytes may be null and would read
    // as failure.
    if (size == 0) {
        release();
        return true;
    }
    void* grown = std::realloc(bytes_, size);
    if (grown == nullptr)
        return false;
    bytes_ = static_cast<std::uint8_t*>(grown);
    size_ = size;
    return true;
}

bool ByteBuffer::assign_zeros(std::size_t size)
{
    void* zeros = std::calloc(size == 0 ? 1 : size, 1);
    if (zeros == nullptr)
        return false;
    // Released only after calloc succeeded, so a failure leaves the old content intact.
    release();
    bytes_ = static_cast<std::uint8_t*>(zeros);
    size_ = size;
    return true;
}

void ByteBuffer::release()
{
    std::free(bytes_);
    bytes_ = nullptr;
    size_ = 0;
}
