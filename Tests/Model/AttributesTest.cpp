// Idea attributes: the 'idat' chunk, tags and the JSON summary.

#include "ModelFixture.h"

#include "Database/IdeaSummaryReader.h"
#include "Engine/ITimeManager.h"
#include "Model/IdeaJsonFiles.h"
#include "Persist/KPSMemoryStream.h"

#include <functional>

namespace td::test
{
namespace
{
// Thirty-two hex digits. They give the idea's UUID, its ".td" file name and the name of the cloud
// copy.
constexpr const char* kUuid = "0123456789abcdef0123456789abcdef";

class AttributesTest : public ModelTest
{
public:
    // Rebuilds a new idea with every attribute the summary writes. It then adds two clips of 4410
    // frames at 44100 Hz (a tenth of a second each), at positions 0 and 44100. AddAudioClip
    // returns the clip's index, so the two calls must return 0 and then 1.
    void SetUp() override
    {
        ModelTest::SetUp();
        m_document = NewIdea();
        Idea::IdeaAttributes& a = Attributes();
        a.SetUuid(juce::Uuid(kUuid));
        a.SetName("small gold");
        a.SetFileName(std::string(kUuid) + ".td");
        a.SetNotes("line one\nline \"two\"");
        // Written as JSON "Color" this is 3368601, the decimal form of 0x336699.
        a.SetColor(0x336699);
        a.SetIconFileName("guitar.png");
        a.SetTimesSaved(3);
        a.SetTimesOpened(5);
        a.SetRecordDevice("Mic");
        a.SetPlaybackDevice("Speakers");
        a.SetCreationTime(juce::Time(1489075509000));
        a.SetModificationTime(juce::Time(1489075600000));
        a.SetTags({"rock", "demo"});
        Track& track = *m_document->GetIdea()->GetTrack(0);
        ASSERT_EQ(0, track.AddAudioClip(WriteConstantWav(m_scratch.GetChild("take.wav"), 4410, 44100.0, 0.5f), true, 0, 0, -1));
        ASSERT_EQ(1, track.AddAudioClip(WriteConstantWav(m_scratch.GetChild("drop.wav"), 4410, 44100.0, 0.5f), true, 44100, 0, -1));
        // A cloud copy left from an earlier round would change the summary's revision, so it is
        // removed before each case.
        CloudCopy().deleteFile();
    }
    void TearDown() override
    {
        CloudCopy().deleteFile();
        m_document.reset();
        ModelTest::TearDown();
    }

    Idea::IdeaAttributes& Attributes() { return m_document->GetIdea()->GetAttributes(); }
    // The cloud copy sits in the cache folder as "<uuid>_cloud.json".
    static juce::File CloudCopy() { return CacheFolder().getChildFile(juce::String(kUuid) + "_cloud.json"); }

    std::unique_ptr<TDDocument> m_document;
};

// The summary of the idea set up above, logged out, without a cloud copy,
// without files.
const char* const kGolden = R"({
  "UUID": "0123456789abcdef0123456789abcdef",
  "Revision": 0,
  "ModificationTimeMs": 1489075600000,
  "CreationTimeMs": 1489075509000,
  "Name": "small gold",
  "FileName": "0123456789abcdef0123456789abcdef.td",
  "Notes": "line one\nline \"two\"",
  "Color": 3368601,
  "NumTracks": 4,
  "NumTracksUsed": 1,
  "Duration": 0.0,
  "Tempo": 95.0,
  "TimeSigTop": 4,
  "TimeSigBottom": 4,
  "Metronome": false,
  "IconFileName": "guitar.png",
  "TimesSaved": 3,
  "TimesOpened": 5,
  "RecordDevice": "Mic",
  "PlaybackDevice": "Speakers",
  "Tags": [
    "demo",
    "rock"
  ],
  "Files": [
    "take.wav",
    "drop.wav",
    "0123456789abcdef0123456789abcdef.td"
  ]
})";

// Rebuilds `object` with `key` set, keeping the place of an existing key
// and putting a new one before "Tags".
void Put(juce::var& object, const juce::Identifier& key, const juce::var& value)
{
    // An existing key is overwritten in place, so its position in the property order stays. For a
    // new key, every property is copied into a fresh object and the key is written just before
    // "Tags", so a new key is added only when "Tags" is present. For example, Put "UserName" and
    // then "UserId" on the golden object gives "PlaybackDevice", "UserName", "UserId", "Tags".
    auto* source = object.getDynamicObject();
    if (source->hasProperty(key))
    {
        source->setProperty(key, value);
        return;
    }
    auto* rebuilt = new juce::DynamicObject();
    for (const auto& entry : source->getProperties())
    {
        if (entry.name == juce::Identifier("Tags"))
            rebuilt->setProperty(key, value);
        rebuilt->setProperty(entry.name, entry.value);
    }
    object = juce::var(rebuilt);
}

// One summary case. arrange changes the freshly set-up fixture, expect edits the parsed golden
// JSON into that case's summary, and withFiles is passed to ToJSONString.
struct Variant
{
    const char* what;
    bool withFiles;
    std::function<void(AttributesTest&)> arrange;
    std::function<void(juce::var&)> expect;
};

TEST_F(AttributesTest, SummaryIsTheGoldenTextWithEachVariantsChanges)
{
    const juce::String uuid(kUuid);
    const std::vector<Variant> variants = {
        {"as set up", false, [](AttributesTest&) {}, [](juce::var&) {}},
        {"cloud copy at revision 7", false,
         [](AttributesTest&) { ASSERT_EQ(Ok, WriteIdeaJsonFile(CloudCopy(), "{\n  \"Revision\": 7\n}")); },
         [](juce::var& e) { Put(e, "Revision", 7); }},
        {"unreadable cloud copy", false,
         [](AttributesTest&) { ASSERT_EQ(Ok, WriteIdeaJsonFile(CloudCopy(), "{ \"Revision\": [[[")); },
         [](juce::var&) {}},
        {"logged in", false,
         [](AttributesTest&) {
             IAppConfig::GetInstance()->SetApiSessionKey("key");
             IAppConfig::GetInstance()->SetUsername("ana");
             IAppConfig::GetInstance()->SetUserId("u-17");
         },
         [](juce::var& e) {
             Put(e, "UserName", "ana");
             Put(e, "UserId", "u-17");
         }},
        {"with files, no duration", true, [](AttributesTest&) {}, [](juce::var&) {}},
        {"with files and a duration", true, [](AttributesTest& t) { t.Attributes().m_duration = Time::Seconds(12.5); },
         [uuid](juce::var& e) {
             Put(e, "Duration", 12.5);
             // A nonzero duration adds "<uuid>.flac" at the front of the files list, before the
             // clips and the document.
             e["Files"].getArray()->insert(0, uuid + ".flac");
         }},
        {"a clip marked for deletion", false,
         [](AttributesTest& t) { t.m_document->GetIdea()->GetTrack(0)->GetAudioClips().GetClip(0)->MarkForDeletion(true); },
         [](juce::var& e) { e["Files"].getArray()->remove(0); }},
        {"a name outside ASCII", false,
         [](AttributesTest& t) { t.Attributes().SetName("Caf\xc3\xa9 \xe2\x98\x95 \xe9\x9f\xb3"); },
         [](juce::var& e) { Put(e, "Name", juce::String::fromUTF8("Caf\xc3\xa9 \xe2\x98\x95 \xe9\x9f\xb3")); }},
    };

    // Each round rebuilds the fixture with TearDown and SetUp, so one variant's arrange does not
    // carry into the next.
    for (const Variant& v : variants)
    {
        SCOPED_TRACE(v.what);
        TearDown();
        SetUp();
        v.arrange(*this);
        juce::var expected;
        // The golden text is parsed again each round because expect changes the parsed object in
        // place.
        ASSERT_TRUE(juce::JSON::parse(juce::String::fromUTF8(kGolden), expected).wasOk());
        v.expect(expected);

        juce::String text;
        EXPECT_EQ(0, Attributes().ToJSONString(text, v.withFiles));
        // The expected object is formatted by IdeaJsonToText, so the model's writer must produce
        // text that is byte for byte the same, in key order and layout.
        EXPECT_EQ(IdeaJsonToText(expected), text);

        // Every summary the model writes is one the library takes.
        juce::var parsed;
        // Each written summary is also parsed and read as a library record with FullSync defaults.
        // problem carries the reader's reason when that read fails.
        ASSERT_EQ(Ok, ParseIdeaJsonText(text, parsed));
        TDDatabase::IdeaProperties record;
        juce::String problem;
        EXPECT_EQ(Ok, ReadIdeaSummary(parsed, SummaryDefaults::FullSync, record, problem)) << problem;
        EXPECT_EQ(Attributes().GetName(), record.name);
    }
    // The first variant is the golden text itself.
    TearDown();
    SetUp();
    juce::String text;
    Attributes().ToJSONString(text, false);
    // The golden literal uses LF line ends, so the writer's CR LF are folded before the compare.
    EXPECT_EQ(juce::String::fromUTF8(kGolden), text.replace("\r\n", "\n")); // the writer ends lines with CR LF
}

TEST_F(AttributesTest, TagsAreKeptSortedOnceEach)
{
    // GetTags adds to the given set without clearing it: "kept" stays, and the set keeps the
    // result sorted with each tag once.
    std::set<std::string> tags{"kept"};
    Attributes().SetTags({"b", "a"});
    Attributes().GetTags(tags);
    EXPECT_EQ((std::set<std::string>{"a", "b", "kept"}), tags);
}

TEST_F(AttributesTest, ChunkRoundTripKeepsTheMetadataAndIgnoresTheStoredTempo)
{
    ITimeManager& tm = *m_engine.GetTimeManager();
    Attributes().m_duration = Time::Seconds(3.25);
    Attributes().SetTickMarkMode(TickMarkMode::Measures);
    Attributes().SetSnapMode(SnapMode::Measure);
    Attributes().SetTags({"a", "b"});
    // The tempo is 140 when the chunk is written and 95 when it is read back. A loaded tempo of 95
    // shows that the stored value is not applied.
    tm.SetTempo(140.0);

    KPSMemoryStream stream;
    {
        // The write transfer lives in its own block, so it has ended before the bytes are taken
        // from the stream.
        KPSPersistDDX ddx(&stream, true, false);
        ASSERT_EQ(Ok, ddx.Xfer(&Attributes()));
    }
    // The second tag's text becomes the first's: a stored list that repeats.
    std::vector<uint8_t> bytes = stream.TakeData();
    // Walks i from the last index down to 1, looking for the last stored "b": a 32-bit
    // little-endian length of 2, then 'b' and its zero byte. Turning it into 'a' makes the stored
    // list "a", "a", and the loaded set must then hold "a" only once.
    for (size_t i = bytes.size(); i-- > 1;)
    {
        // A stored "b": length 2 (with its zero byte), 'b', 0.
        if (i >= 4 && i + 1 < bytes.size() && bytes[i] == 'b' && bytes[i + 1] == 0 && bytes[i - 4] == 2
            && bytes[i - 3] == 0 && bytes[i - 2] == 0 && bytes[i - 1] == 0)
        {
            bytes[i] = 'a';
            break;
        }
    }
    tm.SetTempo(95.0);

    auto other = NewIdea();
    Idea::IdeaAttributes& loaded = other->GetIdea()->GetAttributes();
    KPSMemoryStream in(std::move(bytes));
    // The same transfer type in read mode, over a stream that owns the patched bytes.
    KPSPersistDDX ddx(&in, false, true);
    ASSERT_EQ(Ok, ddx.Xfer(&loaded));

    EXPECT_EQ(juce::String(kUuid), loaded.GetUuidText());
    EXPECT_EQ("small gold", loaded.GetName());
    EXPECT_EQ(Attributes().GetNotes(), loaded.GetNotes());
    EXPECT_EQ(0x336699, loaded.GetColor());
    EXPECT_EQ(3, loaded.GetTimesSaved());
    EXPECT_EQ(5, loaded.GetTimesOpened());
    EXPECT_EQ("Mic", loaded.GetRecordDevice());
    EXPECT_EQ("Speakers", loaded.GetPlaybackDevice());
    EXPECT_EQ(Attributes().GetCreationTime(), loaded.GetCreationTime());
    EXPECT_EQ(Attributes().GetModificationTime(), loaded.GetModificationTime());
    EXPECT_DOUBLE_EQ(3.25, loaded.GetDurationSeconds());
    EXPECT_EQ(TickMarkMode::Measures, loaded.GetTickMarkMode());
    EXPECT_EQ(SnapMode::Measure, loaded.GetSnapMode());
    std::set<std::string> tags;
    loaded.GetTags(tags);
    EXPECT_EQ((std::set<std::string>{"a"}), tags);
    EXPECT_DOUBLE_EQ(95.0, tm.GetTempo());
}

TEST_F(AttributesTest, WrongSchemaFails)
{
    KPSMemoryStream stream;
    KPSPersistDDX ddx(&stream, true, false);
    // The attributes, a tag, the idea and a track each return Failed when asked to persist with
    // schema 1.
    EXPECT_EQ(Failed, Attributes().Persist(1, ddx));
    Idea::IdeaAttributes::Tag tag("x");
    EXPECT_EQ(Failed, tag.Persist(1, ddx));
    EXPECT_EQ(Failed, m_document->GetIdea()->Persist(1, ddx));
    EXPECT_EQ(Failed, m_document->GetIdea()->GetTrack(0)->Persist(1, ddx));
}
} // namespace
} // namespace td::test
