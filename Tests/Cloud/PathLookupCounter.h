#pragma once

// Counts the calls of the whole process (every thread) that make the system
// look up a path naming one of a set of marks: stat and its forms, access,
// open and opendir, realpath and readlink, each with or without a folder
// handle. Linking PathLookupCounter.cpp into a test binary puts counting
// versions of those functions in front of the C library's (every caller in
// the process goes through them, JUCE included); they only count while a
// mark is set.

#include <map>
#include <string>
#include <vector>

namespace td::test::lookups
{
// One counted call: the function and the path or name it was given.
struct Call
{
    std::string function;
    std::string path;
};

// Starts counting the calls whose path or name contains one of `marks`
// (forgets what was counted before).
void Start(const std::vector<std::string>& marks);
// Stops counting and returns the calls seen, by mark.
std::map<std::string, std::vector<Call>> Stop();
} // namespace td::test::lookups
