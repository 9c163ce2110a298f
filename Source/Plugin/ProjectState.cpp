/*
 * Converts the host-project state to and from an XML element tagged Idea, wrapped in JUCE's binary
 * form for the host. It also finds the idea file that the state names inside an ideas folder.
 * Reading writes the output only on success. A missing tag, null data or unparsable data gives
 * InvalidArgument, and a uuid that is not exactly 32 hex digits reads as null.
 */
#include "ProjectState.h"

#include "Core/FileHelpers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>

namespace td
{
namespace
{
constexpr const char* kIdeaTag = "Idea";
constexpr const char* kViewTag = "ViewData";
constexpr const char* kIdeaExtension = ".td";

// juce::Uuid reads any text and makes something of it; only the exact
// 32-digit form (with or without the usual dashes) is a uuid here.
juce::Uuid ParseUuid(const juce::String& text)
{
    // Dashes are removed and letters lowercased first, so both the dashed and the uppercase forms
    // pass; any other length or character gives null.
    const auto digits = text.removeCharacters("-").toLowerCase();
    if (!IsIdeaStem(digits))
        return juce::Uuid::null();
    return juce::Uuid(digits);
}
} // namespace

bool IsIdeaStem(const juce::String& text)
{
    // Only lowercase hex digits pass, so callers must lowercase text before testing it.
    return text.length() == 32 && text.containsOnly("0123456789abcdef");
}

std::unique_ptr<juce::XmlElement> ProjectState::ToXml() const
{
    auto xml = std::make_unique<juce::XmlElement>(kIdeaTag);
    xml->setAttribute("DocVersion", docVersion);
    xml->setAttribute("Name", name);
    xml->setAttribute("Uuid", uuid.toString());
    xml->setAttribute("FileName", fileName);
    if (hasViewData)
    {
        auto* view = xml->createNewChildElement(kViewTag);
        view->setAttribute("X", viewBounds.getX());
        view->setAttribute("Y", viewBounds.getY());
        view->setAttribute("Width", viewBounds.getWidth());
        view->setAttribute("Height", viewBounds.getHeight());
        view->setAttribute("DisplayMode", displayMode);
    }
    return xml;
}

void ProjectState::ToBinary(juce::MemoryBlock& data) const
{
    data.reset();
    juce::AudioProcessor::copyXmlToBinary(*ToXml(), data);
}

Result ProjectState::FromXml(const juce::XmlElement& xml, ProjectState& state)
{
    if (!xml.hasTagName(kIdeaTag))
        return InvalidArgument;
    // Missing attributes read as empty text or 0. Without a ViewData child, the view fields keep
    // the defaults of a new ProjectState.
    ProjectState read;
    read.docVersion = xml.getStringAttribute("DocVersion");
    read.name = xml.getStringAttribute("Name");
    read.uuid = ParseUuid(xml.getStringAttribute("Uuid"));
    read.fileName = xml.getStringAttribute("FileName");
    if (const auto* view = xml.getChildByName(kViewTag))
    {
        read.hasViewData = true;
        read.viewBounds = {view->getIntAttribute("X"), view->getIntAttribute("Y"), view->getIntAttribute("Width"),
                           view->getIntAttribute("Height")};
        read.displayMode = view->getIntAttribute("DisplayMode");
    }
    state = read;
    return Ok;
}

Result ProjectState::FromBinary(const void* data, int sizeInBytes, ProjectState& state)
{
    // Null or empty input is refused before JUCE parses it.
    if (data == nullptr || sizeInBytes <= 0)
        return InvalidArgument;
    const auto xml = juce::AudioProcessor::getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr)
        return InvalidArgument;
    return FromXml(*xml, state);
}

Result ProjectState::ResolveIdeaFile(const juce::File& ideasFolder, juce::File& ideaFile) const
{
    ideaFile = juce::File();
    if (uuid.isNull() || !fileName.endsWith(kIdeaExtension))
        return InvalidArgument;
    const auto stem = fileName.dropLastCharacters(static_cast<int>(std::strlen(kIdeaExtension)));
    // Together with the extension test, this admits only a file name of exactly the uuid's 32
    // digits followed by .td.
    if (!IsIdeaStem(stem) || stem != uuid.toString())
        return InvalidArgument;

    juce::File folder;
    // The file is looked up in two steps, first the folder named by the uuid and then the file
    // inside it. Either step's failure is returned unchanged, with ideaFile left empty.
    if (const auto r = ResolveChildFile(ideasFolder, stem, folder); r != Ok)
        return r;
    juce::File file;
    if (const auto r = ResolveChildFile(folder, fileName, file); r != Ok)
        return r;
    // A path that resolves but holds no file gives NotFound; ideaFile is set only on success.
    if (!file.existsAsFile())
        return NotFound;
    ideaFile = file;
    return Ok;
}
} // namespace td
