#pragma once

#include <cstddef>
#include <cstdint>

namespace mio0 {

// Where output goes, piece by piece, in order: a decoder's bytes or an
// encoder's block. False from take() stops the work.
class OutputTarget {
public:
    virtual ~OutputTarget() = default;
    [[nodiscard]] virtual bool take(const std::uint8_t* bytes, std::size_t length) = 0;
};

} // namespace mio0
