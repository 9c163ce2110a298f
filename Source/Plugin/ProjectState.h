#pragma once

#include "Core/Result.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

namespace td
{
// The small state the plug-in keeps in the host's project: which idea is
// open and how its window looked. Stored as an "Idea" element with a
// "ViewData" child, in JUCE's binary XML wrapper.
//
// A project file is outside input (projects travel between people and
// machines): the named idea is only opened when "FileName" is exactly
// "<uuid>.td" for the 32-digit lowercase uuid of "Uuid", and the file lies
// directly in <ideas folder>/<uuid>/.
struct ProjectState
{
    juce::String docVersion = "1.0";
    juce::String name;
    juce::Uuid uuid = juce::Uuid::null();
    juce::String fileName;

    bool hasViewData = false;
    juce::Rectangle<int> viewBounds;
    int displayMode = 0;

    // The element as stored.
    std::unique_ptr<juce::XmlElement> ToXml() const;
    // JUCE's binary wrapper around the element (AudioProcessor::copyXmlToBinary).
    void ToBinary(juce::MemoryBlock& data) const;

    // Reads a state written by ToBinary. Failed (and `state` untouched) when
    // the data holds no "Idea" element; missing attributes read as empty or
    // 0, a "Uuid" that is not a uuid as the null uuid.
    static Result FromBinary(const void* data, int sizeInBytes, ProjectState& state);
    static Result FromXml(const juce::XmlElement& xml, ProjectState& state);

    // The idea document the state names: <ideasFolder>/<stem>/<stem>.td.
    // InvalidArgument when "FileName" is not "<uuid>.td" with the uuid of
    // "Uuid", or the path would leave the ideas folder; NotFound when the
    // document does not exist.
    Result ResolveIdeaFile(const juce::File& ideasFolder, juce::File& ideaFile) const;
};

// The 32 lowercase hexadecimal digits that name an idea's folder and files.
bool IsIdeaStem(const juce::String& text);
} // namespace td
