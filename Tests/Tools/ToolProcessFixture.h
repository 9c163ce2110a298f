#pragma once

#include <map>
#include <string>
#include <vector>

namespace td::test
{
// What a finished program printed and how it ended.
struct ToolRun
{
    int exitStatus = -1; // the exit status, or -signal when killed by a signal
    std::string out;     // everything written to stdout
    std::string err;     // everything written to stderr
};

// Runs `program` with `arguments` (argv[0] is the program itself) in an
// environment of exactly `environment` plus PATH and the sanitizer options
// of this process, and waits for it (killed after 60 seconds).
ToolRun RunTool(const std::string& program,
                const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment);
} // namespace td::test
