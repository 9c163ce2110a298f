#pragma once

// The model tests' own rename(): it stands in for the C library's in every
// model test binary (RenameFixture.cpp) and passes each call on unchanged
// until a test arms it.

#include <atomic>

namespace td::test
{
// Renames left before one fails with ENOSPC, as a full disk answers; 0: none
// fails.
extern std::atomic<int> g_renamesBeforeFailure;
// Renames of temporary files (a name holding ".tmp-") left before the
// process kills itself right after one; 0: never. Armed in a forked child.
extern std::atomic<int> g_renamesBeforeKill;
} // namespace td::test
