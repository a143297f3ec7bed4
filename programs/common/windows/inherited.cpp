// "-": standard output where a program writes, in binary mode so that the
// result can go through a pipe byte for byte.

#include <cstring>

#include "staging.hpp"

bool names_inherited_descriptor(const char* path) { return std::strcmp(path, "-") == 0; }
