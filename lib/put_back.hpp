#pragma once

// Putting a new block in place of an old one: which bytes of the image
// change, computed from a view of the image, never written to it.

#include <cstdint>
#include <span>

#include "block_input.hpp"
#include "output_target.hpp"
#include "mio0/mio0.hpp"

namespace mio0 {

// `image` starts at the old block's first byte. See mio0_put_back for the
// contract; `room` is MIO0_ROOM_OF_BLOCK or a count of bytes.
Status put_back_block(BlockInput& image, std::span<const std::uint8_t> block, std::uint64_t room,
                      std::span<std::uint8_t> dst, mio0_patch& patch);

// The same put-back, its placement passed to `target` in pieces once it is
// checked (mio0_put_back_writer); with no target, only checked and
// described in `patch`.
Status put_back_block(BlockInput& image, std::span<const std::uint8_t> block, std::uint64_t room,
                      OutputTarget* target, mio0_patch& patch);

} // namespace mio0
