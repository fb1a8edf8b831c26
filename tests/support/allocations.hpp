// The allocations of a test binary that replaces the global allocator with a counting one
// (fault_allocator.cpp); only that binary defines these.
#pragma once

#include <cstddef>

/// How many allocations operator new has been asked for since the program started.
std::size_t allocationsMade();
