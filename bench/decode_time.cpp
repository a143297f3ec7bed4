// decode_time BLOCK_FILE RUNS: the median wall time of decoding the block at
// offset 0 of BLOCK_FILE in process through the library's C++ interface,
// as any caller does it: block_at for D, a new uninitialised buffer of D
// bytes, decode into it. Prints "seconds S" on one line; bench/python.sh
// compares the Python module against it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "mio0/mio0.hpp"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: decode_time BLOCK_FILE RUNS\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> block{std::istreambuf_iterator<char>(file), {}};
    const int runs = std::max(1, std::atoi(argv[2]));
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        mio0::Block found;
        if (mio0::block_at(block, 0, found) != mio0::Status::Ok)
            return 1;
        const auto output = std::make_unique_for_overwrite<std::uint8_t[]>(found.decompressed_size);
        if (mio0::decode(block, 0, {output.get(), found.decompressed_size}) != mio0::Status::Ok)
            return 1;
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element(seconds.begin(), seconds.begin() + runs / 2, seconds.end());
    std::printf("seconds %.6f\n", seconds[static_cast<std::size_t>(runs / 2)]);
    return 0;
}
