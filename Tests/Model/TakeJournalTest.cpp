// The journal of a running take: what it writes reads back, and a journal
// that is damaged, or would reach a file outside its folder, is refused
// without a crash.

#include "Model/TakeJournal.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace td::test
{
namespace
{
// Round trip: the journal is written as "." + take + ".take" inside the folder. JournalOf maps the
// take file to that same name, FindIn lists it, Read returns each field, and TakeFileIn resolves
// the take back to its file in the folder.
TEST(TakeJournal, WhatIsWrittenReadsBack)
{
    TempFolder folder;
    TakeJournal journal;
    journal.take = "Track 2 5f0c9a1e77d2b403.flac";
    journal.track = 1;
    journal.start = 96000;
    journal.sampleRate = 48000.0;
    ASSERT_EQ(Ok, journal.WriteInto(folder.GetFolder()));

    // For the take "Track 2 5f0c9a1e77d2b403.flac" the journal is ".Track 2
    // 5f0c9a1e77d2b403.flac.take".
    const juce::File written = folder.GetChild(".Track 2 5f0c9a1e77d2b403.flac.take");
    ASSERT_TRUE(written.existsAsFile());
    EXPECT_EQ(written, TakeJournal::JournalOf(folder.GetChild(journal.take)));
    const auto found = TakeJournal::FindIn(folder.GetFolder());
    ASSERT_EQ(1, found.size());
    EXPECT_EQ(written, found[0]);

    TakeJournal read;
    juce::String problem;
    // problem is streamed into the failure message, so a refusal explains itself.
    ASSERT_EQ(Ok, TakeJournal::Read(written, read, problem)) << problem;
    EXPECT_EQ(journal.take, read.take);
    EXPECT_EQ(1, read.track);
    EXPECT_EQ(96000, read.start);
    EXPECT_EQ(48000.0, read.sampleRate);
    juce::File take;
    ASSERT_EQ(Ok, read.TakeFileIn(folder.GetFolder(), take));
    EXPECT_EQ(folder.GetChild(journal.take), take);
}

// Each name here is empty, climbs a folder, holds a separator, starts with a dot, or holds "..".
// Each write is refused with InvalidArgument, and FindIn then finds nothing, which shows that no
// partial file was left behind.
TEST(TakeJournal, ATakeNameThatIsNoBareFileNameIsNeverWritten)
{
    TempFolder folder;
    for (const char* name : {"", "..", "../x.flac", "a/b.flac", ".hidden.flac", "a..b.flac"})
    {
        TakeJournal journal;
        journal.take = name;
        journal.track = 0;
        EXPECT_EQ(InvalidArgument, journal.WriteInto(folder.GetFolder())) << name;
    }
    EXPECT_TRUE(TakeJournal::FindIn(folder.GetFolder()).isEmpty());
}

// Journals as a damaged disk, another program or a hand could leave them:
// each is refused with a reason, and names no file.
TEST(TakeJournal, ADamagedJournalIsRefused)
{
    // what labels the case in SCOPED_TRACE. A null text stands for input built at run time.
    struct Case
    {
        const char* what;
        const char* text;
    };
    // Each case breaks one rule. The file is named ".T 1.flac.take", so a take other than "T
    // 1.flac" is refused even when it is a bare name. The start checks allow -1 but not -2, and
    // the largest 64-bit value is too far.
    const Case cases[] = {
        {"empty", ""},
        {"cut off", R"({"version": 1, "take": "T 1.flac", "track": 0, "st)"},
        {"not an object", R"([1, 2, 3])"},
        {"binary", "\x01\x02\xff\xfe"},
        {"no version", R"({"take": "T 1.flac", "track": 0, "start": 0, "sampleRate": 48000})"},
        {"another version", R"({"version": 7, "take": "T 1.flac", "track": 0, "start": 0, "sampleRate": 48000})"},
        {"no take", R"({"version": 1, "track": 0, "start": 0, "sampleRate": 48000})"},
        {"take not a string", R"({"version": 1, "take": 5, "track": 0, "start": 0, "sampleRate": 48000})"},
        {"take up a folder", R"({"version": 1, "take": "../T 1.flac", "track": 0, "start": 0, "sampleRate": 48000})"},
        {"take an absolute path",
         R"({"version": 1, "take": "/etc/passwd", "track": 0, "start": 0, "sampleRate": 48000})"},
        {"take with a backslash",
         R"({"version": 1, "take": "..\\T 1.flac", "track": 0, "start": 0, "sampleRate": 48000})"},
        {"take is dot-dot", R"({"version": 1, "take": "..", "track": 0, "start": 0, "sampleRate": 48000})"},
        {"another take than its own",
         R"({"version": 1, "take": "Other.flac", "track": 0, "start": 0, "sampleRate": 48000})"},
        {"no track", R"({"version": 1, "take": "T 1.flac", "start": 0, "sampleRate": 48000})"},
        {"negative track", R"({"version": 1, "take": "T 1.flac", "track": -1, "start": 0, "sampleRate": 48000})"},
        {"huge track", R"({"version": 1, "take": "T 1.flac", "track": 1e300, "start": 0, "sampleRate": 48000})"},
        {"fractional track", R"({"version": 1, "take": "T 1.flac", "track": 0.5, "start": 0, "sampleRate": 48000})"},
        {"track a string", R"({"version": 1, "take": "T 1.flac", "track": "0", "start": 0, "sampleRate": 48000})"},
        {"no start", R"({"version": 1, "take": "T 1.flac", "track": 0, "sampleRate": 48000})"},
        {"start before -1", R"({"version": 1, "take": "T 1.flac", "track": 0, "start": -2, "sampleRate": 48000})"},
        {"start beyond any idea",
         R"({"version": 1, "take": "T 1.flac", "track": 0, "start": 9223372036854775807, "sampleRate": 48000})"},
        {"negative sample rate", R"({"version": 1, "take": "T 1.flac", "track": 0, "start": 0, "sampleRate": -1})"},
        {"huge sample rate", R"({"version": 1, "take": "T 1.flac", "track": 0, "start": 0, "sampleRate": 1e12})"},
        {"sample rate a string",
         R"({"version": 1, "take": "T 1.flac", "track": 0, "start": 0, "sampleRate": "fast"})"},
        {"nested too deep", nullptr},
    };
    TempFolder folder;
    // One journal file is rewritten for every case, so each Read sees only that case's text.
    const juce::File journalFile = folder.GetChild(".T 1.flac.take");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const juce::String text =
            c.text != nullptr ? juce::String::fromUTF8(c.text) : juce::String::repeatedString("[", 100000);
        ASSERT_TRUE(journalFile.replaceWithText(text, false, false, nullptr));
        TakeJournal read;
        juce::String problem;
        EXPECT_EQ(InvalidArgument, TakeJournal::Read(journalFile, read, problem));
        EXPECT_TRUE(problem.isNotEmpty());
        // Read must leave take empty on refusal, so a caller cannot act on half-read fields.
        EXPECT_TRUE(read.take.isEmpty()) << "a refused journal names no take";
    }

    // Too large to be a journal.
    ASSERT_TRUE(journalFile.replaceWithText(juce::String::repeatedString(" ", int(TakeJournal::kMaxBytes) + 1)));
    // The oversized file holds kMaxBytes + 1 spaces, one byte past the limit.
    TakeJournal read;
    juce::String problem;
    EXPECT_EQ(InvalidArgument, TakeJournal::Read(journalFile, read, problem));
    // Gone.
    journalFile.deleteFile();
    // A missing file gives NotFound, which is kept apart from InvalidArgument for a damaged one.
    EXPECT_EQ(NotFound, TakeJournal::Read(journalFile, read, problem));
}

// Only a regular file named "." + a non-empty take + ".take" counts. A plain take, a name without
// the leading dot, a bare ".take", a temporary name ending past ".take", and a directory are all
// skipped.
TEST(TakeJournal, OnlyJournalsAreFound)
{
    TempFolder folder;
    for (const char* name : {"T 1.flac", ".T 1.flac.take", "T 2.flac.take", ".take", "..T 3.flac.take.tmp-0a1b"})
        ASSERT_TRUE(folder.GetChild(name).replaceWithText("x"));
    ASSERT_TRUE(folder.GetChild(".T 4.flac.take").createDirectory());
    const auto found = TakeJournal::FindIn(folder.GetFolder());
    ASSERT_EQ(1, found.size());
    EXPECT_EQ(juce::String(".T 1.flac.take"), found[0].getFileName());
    // A folder that does not exist yields an empty list rather than an error.
    EXPECT_TRUE(TakeJournal::FindIn(folder.GetChild("missing")).isEmpty());
}
} // namespace
} // namespace td::test
