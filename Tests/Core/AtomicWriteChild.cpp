// A writer process for the atomic-write tests, meant to be killed while it
// writes: "loop <target>" replaces the target again and again with 256 KiB
// of one repeated byte (a new byte each round) until it is killed; "hold
// <target>" starts one replacement, writes into it and then waits to be
// killed without committing.

#include "Core/FileHelpers.h"

#include <csignal>
#include <cstring>
#include <unistd.h>
#include <vector>

int main(int argc, char* argv[])
{
    if (argc != 3)
        return 2;
    const juce::File target(juce::String::fromUTF8(argv[2]));
    if (std::strcmp(argv[1], "loop") == 0)
    {
        std::vector<char> chunk(4096);
        for (unsigned round = 0;; ++round)
        {
            std::memset(chunk.data(), 'a' + static_cast<int>(round % 26), chunk.size());
            td::WriteFileAtomically(target, [&chunk](juce::OutputStream& out) {
                for (int i = 0; i < 64; ++i)
                {
                    if (!out.write(chunk.data(), chunk.size()))
                        return false;
                    out.flush();
                }
                return true;
            });
        }
    }
    if (std::strcmp(argv[1], "hold") == 0)
    {
        td::AtomicFileReplacement replacement(target);
        if (!replacement.GetTemporaryFile().appendText("held by a live writer"))
            return 3;
        for (;;)
            ::pause();
    }
    return 2;
}
