#include "byte_pairs.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void swap_byte_pairs(std::uint8_t* bytes, std::size_t length)
{
    // 16-bit loads and stores through memcpy carry no alignment or aliasing
    // assumption, and the compiler turns this loop into vector shuffles.
    const std::size_t pairs = length / 2;
    for (std::size_t k = 0; k < pairs; ++k) {
        std::uint16_t word;
        std::memcpy(&word, bytes + 2 * k, 2);
        word = static_cast<std::uint16_t>((word << 8) | (word >> 8));
        std::memcpy(bytes + 2 * k, &word, 2);
    }
}

void copy_swapping_pairs(std::uint8_t* to, const std::uint8_t* from, std::size_t length)
{
    std::size_t k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= length; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
    }
#endif
    for (; k + 2 <= length; k += 2) {
        to[k] = from[k + 1];
        to[k + 1] = from[k];
    }
}
