#pragma once

// A scratch folder of the benchmark's own under the temporary folder: made
// atomically under a name no other run can have been given (mkdtemp), so two
// runs at once never write into or delete each other's files.

#include <juce_core/juce_core.h>

#include <stdlib.h>
#include <string>

namespace td::bench
{
inline juce::File MakeUniqueTempFolder(const char* prefix)
{
    std::string pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                              .getChildFile(prefix)
                              .getFullPathName()
                              .toStdString()
                          + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    return juce::File(pattern);
}
} // namespace td::bench
