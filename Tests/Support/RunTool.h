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

// Runs `program` (a path, or a name looked up on PATH) with `arguments`
// (argv[0] is the program itself) in an environment of exactly
// `environment` plus PATH, HOME and the sanitizer options of this process,
// and waits for it (killed after 60 seconds). Its stdin is /dev/null.
//
// Tests run programs through this rather than juce::ChildProcess: once its
// output has been read, juce::ChildProcess closes the pipe's descriptor
// twice, and the second close can take a file another thread of the test
// has just opened under the same number.
ToolRun RunTool(const std::string& program,
                const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment = {});
} // namespace td::test
