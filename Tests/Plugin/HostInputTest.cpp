// What the host hands the plug-in is checked before it is used: the play
// head's tempo and time signature, and the project state that names an idea.

#include "Plugin/HostTransport.h"
#include "Plugin/ProjectState.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <limits>
#include <optional>
#include <string>

namespace
{
using namespace td;

// Sets only the fields that are given. `if (samples)` tests whether the optional holds a value, so
// the default of 0 still sets a sample position, and ToHostPosition accepts every case of the
// table below.
juce::AudioPlayHead::PositionInfo Position(std::optional<double> bpm, std::optional<std::pair<int, int>> sig,
                                           std::optional<long long> samples = 0, bool playing = true)
{
    juce::AudioPlayHead::PositionInfo info;
    if (bpm)
        info.setBpm(*bpm);
    if (sig)
        info.setTimeSignature(juce::AudioPlayHead::TimeSignature {sig->first, sig->second});
    if (samples)
        info.setTimeInSamples(*samples);
    info.setIsPlaying(playing);
    return info;
}

// The table fixes which values count. Tempos from 0.5 up to 999 are taken, while 0, negative
// values, 999.5, NaN and infinity are not. Numerators from 1 to 255 are taken, but 0, −3 and 256
// are not. Denominators 4, 8, 16 and 96 are taken, but 0, 5 and 128 are not. A missing tempo or
// signature is simply not taken.
TEST(HostTransport, TempoAndSignatureAreTakenOnlyWhenTheyMakeSense)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        std::optional<double> bpm;
        std::optional<std::pair<int, int>> sig;
        bool tempoTaken;
        bool signatureTaken;
    };
    const Case cases[] = {
        {120.0, std::pair {3, 4}, true, true},   {999.0, std::pair {7, 8}, true, true},
        {0.5, std::pair {12, 16}, true, true},   {0.0, std::pair {4, 4}, false, true},
        {-120.0, std::pair {4, 4}, false, true}, {999.5, std::pair {4, 4}, false, true},
        {nan, std::pair {4, 4}, false, true},    {inf, std::pair {4, 4}, false, true},
        {120.0, std::pair {4, 5}, true, false},  {120.0, std::pair {4, 0}, true, false},
        {120.0, std::pair {0, 4}, true, false},  {120.0, std::pair {-3, 4}, true, false},
        {120.0, std::pair {256, 4}, true, false}, {120.0, std::pair {255, 96}, true, true},
        {120.0, std::pair {4, 128}, true, false}, {std::nullopt, std::nullopt, false, false},
    };
    // The idea's own 5/8 at 95 bpm is what AdoptHostTempoSignature falls back to for every value
    // that is not taken.
    const TempoSignature idea(TimeSignature(5, TimeSignature::Note8), 95.0);
    for (const auto& c : cases)
    {
        // A missing tempo shows as −1 in the trace label.
        SCOPED_TRACE(std::to_string(c.bpm.value_or(-1)) + " "
                     + (c.sig ? std::to_string(c.sig->first) + "/" + std::to_string(c.sig->second) : "none"));
        HostPosition host;
        ASSERT_TRUE(ToHostPosition(Position(c.bpm, c.sig), host));
        EXPECT_EQ(host.hasTempo, c.tempoTaken);
        EXPECT_EQ(host.hasSignature, c.signatureTaken);

        // What is missing or out of range keeps the idea's own value.
        const auto adopted = AdoptHostTempoSignature(host, idea);
        EXPECT_EQ(adopted.GetTempo(), c.tempoTaken ? *c.bpm : 95.0);
        // The expected signature casts the host's denominator straight to NoteType, so an accepted
        // denominator keeps its numeric value.
        const auto expectedSig = c.signatureTaken
                                     ? TimeSignature(static_cast<std::uint32_t>(c.sig->first),
                                                     static_cast<TimeSignature::NoteType>(c.sig->second))
                                     : idea.GetTimeSignature();
        EXPECT_EQ(adopted.GetTimeSignature(), expectedSig);
    }
}

// A position without a sample time is refused, as is a null play head. A negative sample time and
// a stopped transport are still accepted and copied as given.
TEST(HostTransport, APlayHeadWithoutASamplePositionIsNotFollowed)
{
    HostPosition host;
    EXPECT_FALSE(ToHostPosition(Position(120.0, std::pair {4, 4}, std::nullopt), host));
    EXPECT_FALSE(ReadHostPosition(nullptr, host));

    ASSERT_TRUE(ToHostPosition(Position(120.0, std::pair {4, 4}, -512, false), host));
    EXPECT_EQ(host.samples, -512);
    EXPECT_FALSE(host.playing);
}

// --- project state -----------------------------------------------------------------

constexpr const char* kUuid = "0123456789abcdef0123456789abcdef";

// The name holds non-ASCII UTF-8 characters to check that the text survives the round trip. The
// file name is the uuid plus ".td", the form ResolveIdeaFile accepts.
ProjectState SampleState()
{
    ProjectState state;
    state.name = juce::String::fromUTF8("Riff in E \xc3\xa9t\xc3\xa9");
    state.uuid = juce::Uuid(kUuid);
    state.fileName = juce::String(kUuid) + ".td";
    state.hasViewData = true;
    state.viewBounds = {10, 20, 768, 540};
    state.displayMode = 1;
    return state;
}

// ToBinary writes JUCE's binary XML form, which getXmlFromBinary can read. The element is "Idea",
// DocVersion is its first attribute and FileName its fourth, and the view settings sit in a
// ViewData child.
TEST(ProjectStateTest, TheStateRoundTripsThroughTheHostsBinaryForm)
{
    juce::MemoryBlock data;
    SampleState().ToBinary(data);

    const auto xml = juce::AudioProcessor::getXmlFromBinary(data.getData(), static_cast<int>(data.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("Idea"));
    EXPECT_EQ(xml->getStringAttribute("DocVersion"), "1.0");
    EXPECT_EQ(xml->getStringAttribute("Uuid"), kUuid);
    EXPECT_EQ(xml->getAttributeName(0), "DocVersion");
    EXPECT_EQ(xml->getAttributeName(3), "FileName");
    ASSERT_NE(xml->getChildByName("ViewData"), nullptr);
    EXPECT_EQ(xml->getChildByName("ViewData")->getIntAttribute("DisplayMode"), 1);

    ProjectState read;
    ASSERT_EQ(ProjectState::FromBinary(data.getData(), static_cast<int>(data.getSize()), read), Ok);
    const auto expected = SampleState();
    EXPECT_EQ(read.name, expected.name);
    EXPECT_EQ(read.uuid, expected.uuid);
    EXPECT_EQ(read.fileName, expected.fileName);
    EXPECT_TRUE(read.hasViewData);
    EXPECT_EQ(read.viewBounds, expected.viewBounds);
    EXPECT_EQ(read.displayMode, 1);
}

// Null data, bytes that are not XML, another element and a block cut in half are all refused. The
// name check shows that a refused read leaves the target untouched.
TEST(ProjectStateTest, DataThatHoldsNoIdeaElementIsRefusedWithoutHarm)
{
    juce::MemoryBlock otherElement;
    juce::AudioProcessor::copyXmlToBinary(juce::XmlElement("Something"), otherElement);
    juce::MemoryBlock truncated;
    SampleState().ToBinary(truncated);
    truncated.setSize(truncated.getSize() / 2);
    const std::string garbage = "not a state at all";

    ProjectState state = SampleState();
    EXPECT_NE(ProjectState::FromBinary(nullptr, 0, state), Ok);
    EXPECT_NE(ProjectState::FromBinary(garbage.data(), static_cast<int>(garbage.size()), state), Ok);
    EXPECT_NE(ProjectState::FromBinary(otherElement.getData(), static_cast<int>(otherElement.getSize()), state), Ok);
    EXPECT_NE(ProjectState::FromBinary(truncated.getData(), static_cast<int>(truncated.getSize()), state), Ok);
    EXPECT_EQ(state.name, SampleState().name) << "a refused state leaves the target as it was";

    // An element without any attributes or view data reads as empty.
    juce::MemoryBlock bare;
    // A bare Idea element is accepted and overwrites the target. Its uuid reads as null, its file
    // name as empty and hasViewData as false.
    juce::AudioProcessor::copyXmlToBinary(juce::XmlElement("Idea"), bare);
    ASSERT_EQ(ProjectState::FromBinary(bare.getData(), static_cast<int>(bare.getSize()), state), Ok);
    EXPECT_TRUE(state.uuid.isNull());
    EXPECT_TRUE(state.fileName.isEmpty());
    EXPECT_FALSE(state.hasViewData);
}

// The only accepted layout is Ideas/<uuid>/<uuid>.td, with the uuid in lowercase. FromXml accepts
// every pair in the table, so the checks are made by ResolveIdeaFile. A well-formed name that is
// simply absent gives NotFound, and every other departure gives InvalidArgument: case, another
// idea's name, traversal, an absolute path, nesting, an extra extension, or a bad uuid.
TEST(ProjectStateTest, OnlyAnIdeaDocumentInItsOwnFolderIsOpened)
{
    test::TempFolder root;
    const auto ideas = root.GetChild("Ideas");
    const auto idea = ideas.getChildFile(kUuid);
    ASSERT_TRUE(idea.createDirectory());
    ASSERT_TRUE(idea.getChildFile(juce::String(kUuid) + ".td").replaceWithText("document"));
    // Bait outside the ideas folder and inside it under other names.
    ASSERT_TRUE(root.GetChild("outside.td").replaceWithText("not an idea"));
    ASSERT_TRUE(ideas.getChildFile("loose.td").replaceWithText("not an idea"));

    const juce::String other = "fedcba9876543210fedcba9876543210";
    struct Case
    {
        juce::String uuid;
        juce::String fileName;
        Result expected;
    };
    const Case cases[] = {
        {kUuid, juce::String(kUuid) + ".td", Ok},
        {kUuid, juce::String(kUuid).toUpperCase() + ".td", InvalidArgument},
        {other, juce::String(kUuid) + ".td", InvalidArgument},      // names another idea
        {other, other + ".td", NotFound},                           // well formed, not there
        {kUuid, "", InvalidArgument},
        {kUuid, ".td", InvalidArgument},
        {kUuid, "~.td", InvalidArgument},
        {kUuid, "../outside.td", InvalidArgument},
        {kUuid, "..", InvalidArgument},
        {kUuid, root.GetChild("outside.td").getFullPathName(), InvalidArgument},
        {kUuid, "loose.td", InvalidArgument},
        {kUuid, juce::String(kUuid) + "/" + kUuid + ".td", InvalidArgument},
        {kUuid, juce::String(kUuid) + ".td.bak", InvalidArgument},
        {"", juce::String(kUuid) + ".td", InvalidArgument},
        {"not-a-uuid", juce::String(kUuid) + ".td", InvalidArgument},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.uuid + " / " + c.fileName);
        juce::XmlElement xml("Idea");
        xml.setAttribute("Uuid", c.uuid);
        xml.setAttribute("FileName", c.fileName);
        ProjectState state;
        ASSERT_EQ(ProjectState::FromXml(xml, state), Ok);
        // The output starts out non-empty, so the checks below show that a refusal resets it to an
        // empty juce::File.
        juce::File file("/should/be/cleared");
        EXPECT_EQ(state.ResolveIdeaFile(ideas, file), c.expected);
        if (c.expected == Ok)
            EXPECT_EQ(file, idea.getChildFile(juce::String(kUuid) + ".td"));
        else
            EXPECT_EQ(file, juce::File());
    }
}

} // namespace
