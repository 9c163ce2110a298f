#include "Engine/Engine.h"

namespace td
{
// Offline bounce and file transcoding are not available in this build.
Result Engine::BounceAudio(const juce::File&)
{
    return NotImplemented;
}

Result Engine::TranscodeFile(const juce::File&, juce::File&)
{
    return NotImplemented;
}
} // namespace td
