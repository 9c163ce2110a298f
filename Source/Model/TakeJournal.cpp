/*
 * Writes and reads a small JSON journal kept as a hidden sibling of a take file, telling the
 * take's name, track, start and sample rate. WriteInto checks the take name, resolves the take
 * inside the given folder and writes the journal atomically beside it. Read parses the journal as
 * untrusted JSON under a size cap and accepts it only when every field passes its check. FindIn
 * lists the journals of a folder.
 */
#include "Model/TakeJournal.h"

#include "Core/FileHelpers.h"
#include "Core/UntrustedJson.h"

#include <cmath>
#include <limits>
#include <string>

namespace td
{
namespace
{
// The only version WriteInto writes and Read accepts.
constexpr int kVersion = 1;
constexpr double kMaxSampleRate = 1536000.0;

// A take's name as a journal may give it: a bare file name that does not
// start with a dot (no take does) and holds no "..".
bool IsTakeName(const juce::String& name)
{
    return IsSafeFileName(name) && !name.startsWithChar('.') && !name.contains("..");
}

// A whole number held by `value` within [low, high].
bool ReadWhole(const juce::var& value, long long low, long long high, long long& out)
{
    // Only numbers count; strings and booleans that could convert are refused.
    if (!value.isInt() && !value.isInt64() && !value.isDouble())
        return false;
    const double d = static_cast<double>(value);
    // Rejects NaN, infinities and fractions: 2.5 fails, 2.0 passes as 2.
    if (!std::isfinite(d) || d != std::floor(d) || d < static_cast<double>(low) || d > static_cast<double>(high))
        return false;
    out = static_cast<long long>(d);
    return true;
}
} // namespace

juce::File TakeJournal::JournalOf(const juce::File& takeFile)
{
    // For "Take 1.wav" this is "." + "Take 1.wav" + kExtension in the same folder.
    return takeFile.getSiblingFile("." + takeFile.getFileName() + kExtension);
}

bool TakeJournal::IsJournalName(const juce::String& fileName)
{
    // The length check refuses a name that is only the dot and the extension, with no take part.
    return fileName.startsWithChar('.') && fileName.endsWith(kExtension)
           && fileName.length() > 1 + static_cast<int>(std::char_traits<char>::length(kExtension));
}

juce::Array<juce::File> TakeJournal::FindIn(const juce::File& folder)
{
    juce::Array<juce::File> journals;
    if (!folder.isDirectory())
        return journals;
    // Not recursive and files only; the wildcard is refined by IsJournalName, which also needs the
    // leading dot.
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, juce::String("*") + kExtension,
                                                           juce::File::findFiles))
        if (IsJournalName(entry.getFile().getFileName()))
            journals.add(entry.getFile());
    // Sorted so callers see the same order whatever order the directory yields.
    journals.sort();
    return journals;
}

Result TakeJournal::TakeFileIn(const juce::File& folder, juce::File& file) const
{
    if (!IsTakeName(take))
        return InvalidArgument;
    return ResolveChildFile(folder, take, file);
}

Result TakeJournal::WriteInto(const juce::File& folder) const
{
    juce::File takeFile;
    // Any failure of the name check or the resolution is reported as InvalidArgument.
    if (TakeFileIn(folder, takeFile) != Ok)
        return InvalidArgument;
    auto* object = new juce::DynamicObject();
    const juce::var json(object);
    object->setProperty("version", kVersion);
    object->setProperty("take", take);
    object->setProperty("track", track);
    object->setProperty("start", static_cast<juce::int64>(start));
    object->setProperty("sampleRate", sampleRate);
    const juce::String text = juce::JSON::toString(json, true) + "\n";
    const juce::File journal = JournalOf(takeFile);
    return WriteFileAtomically(journal, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

Result TakeJournal::Read(const juce::File& journal, TakeJournal& out, juce::String& problem)
{
    // Reset first, so on every failure `out` holds the defaults.
    out = TakeJournal();
    juce::var json;
    const Result r = ReadUntrustedJsonFile(journal, kMaxBytes, json, problem);
    if (r != Ok)
        return r;
    if (!json.isObject())
    {
        problem = "not a JSON object";
        return InvalidArgument;
    }
    long long version = 0;
    // The range is wide so that a journal of another version reaches the more telling message
    // below instead of "no version".
    if (!ReadWhole(json["version"], 1, 1000000, version))
    {
        problem = "no version";
        return InvalidArgument;
    }
    if (version != kVersion)
    {
        problem = "written by another version (" + juce::String(version) + ")";
        return InvalidArgument;
    }
    const juce::var take = json["take"];
    if (!take.isString() || !IsTakeName(take.toString()))
    {
        problem = "the take is not named by a bare file name";
        return InvalidArgument;
    }
    // A journal speaks only for the take it is named after.
    if (JournalOf(journal.getSiblingFile(take.toString())).getFileName() != journal.getFileName())
    {
        problem = "it names another take than its own";
        return InvalidArgument;
    }
    long long track = -1;
    long long start = -1;
    if (!ReadWhole(json["track"], 0, kMaxTracks - 1, track))
    {
        problem = "no track";
        return InvalidArgument;
    }
    // -1 is accepted as a start; the upper bound is half the largest int64.
    if (!ReadWhole(json["start"], -1, std::numeric_limits<juce::int64>::max() / 2, start))
    {
        problem = "no start";
        return InvalidArgument;
    }
    // Told for the user's sake only (the take's file tells it too): 0 when
    // not known.
    const juce::var rate = json["sampleRate"];
    // A missing or non-numeric rate becomes -1 and fails the check below, so the field must be
    // present even when it is 0.
    const double sampleRate = rate.isDouble() || rate.isInt() || rate.isInt64() ? static_cast<double>(rate) : -1.0;
    if (!std::isfinite(sampleRate) || sampleRate < 0.0 || sampleRate > kMaxSampleRate)
    {
        problem = "no sample rate";
        return InvalidArgument;
    }
    // Fields are copied only after every check has passed.
    out.take = take.toString();
    out.track = static_cast<int>(track);
    out.start = start;
    out.sampleRate = sampleRate;
    return Ok;
}
} // namespace td
