#pragma once

// Bytes that end right where an inaccessible page begins, so that a read
// or write one byte past them crashes at once, in any build.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define MIO0_GUARD_PAGES 1
#endif

// `size` bytes that end right where an inaccessible page begins. Without
// mmap (Windows), a plain allocation of exactly `size` bytes, which the
// sanitizers still guard.
class Guarded {
public:
    explicit Guarded(std::size_t size) : size_(size)
    {
#ifdef MIO0_GUARD_PAGES
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        usable_ = (size + page - 1) / page * page;
        mapped_ = usable_ + page;
        void* base = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED || mprotect(static_cast<std::uint8_t*>(base) + usable_, page, PROT_NONE) != 0)
            std::abort();
        base_ = static_cast<std::uint8_t*>(base);
        data_ = base_ + (usable_ - size);
#else
        plain_.resize(size);
        data_ = plain_.data();
#endif
    }
    ~Guarded()
    {
#ifdef MIO0_GUARD_PAGES
        munmap(base_, mapped_);
#endif
    }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    std::uint8_t* data() { return data_; }
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
    std::uint8_t* data_ = nullptr;
#ifdef MIO0_GUARD_PAGES
    std::uint8_t* base_ = nullptr;
    std::size_t usable_ = 0;
    std::size_t mapped_ = 0;
#else
    std::vector<std::uint8_t> plain_;
#endif
};
