// Lists every MIO0 block of a file and decodes each: libmio0 from C++20,
// found by CMake with find_package(mio0 CONFIG).
#include <mio0/mio0.hpp>

#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: blocks FILE\n";
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    // Reads the whole file; a file that failed to open yields an empty vector.
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    // Reading to the end sets eof, which is not a failure; an open that failed leaves failbit
    // without eof, so failed starts true.
    bool failed = !file.good() && !file.eof();
    const mio0::Status status = mio0::find_blocks(bytes, [&](const mio0::Block& block) {
        // The output is sized to exactly D bytes.
        std::vector<std::uint8_t> out(block.decompressed_size);
        const mio0::Status decoded = mio0::decode(bytes, block.offset, out);
        std::cout << block.offset << (block.storage == mio0::Storage::Swapped ? " swapped " : " normal ")
                  << block.decompressed_size << ": " << mio0::status_text(decoded) << '\n';
        failed |= decoded != mio0::Status::Ok;
        // Returns true for every block, even one that failed to decode.
        return true;
    });
    std::cout << "libmio0 " << mio0::version() << ": " << mio0::status_text(status) << '\n';
    // Exits 1 if the search failed, any block failed or the file was unreadable.
    return status != mio0::Status::Ok || failed;
}
