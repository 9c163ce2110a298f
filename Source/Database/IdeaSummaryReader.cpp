/*
 * Turns idea summary JSON into a library record in two stages that callers run in order. First,
 * ReadIdeaSummaryFile or ReadIdeaSummaryBytes turns stored bytes into a juce::var. Then
 * ReadIdeaSummary checks that var key by key and fills an IdeaProperties. Each stage reports
 * failure through a Result and writes a short reason into the caller's problem string. The Reader
 * helper wraps one JSON object and gives every typed getter the same rule: a missing key takes a
 * caller-given fallback, and a present key of the wrong type or range fails with the key named in
 * the reason.
 */
#include "Database/IdeaSummaryReader.h"

#include "Core/FileHelpers.h"
#include "Core/UntrustedJson.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace td
{
namespace
{
// JSON integers arrive as int or int64 depending on their size and fractions arrive as double;
// booleans and texts do not count as numbers here.
bool IsNumber(const juce::var& v)
{
    return v.isInt() || v.isInt64() || v.isDouble();
}

// Finite, and when integral the value lies in [lowest, highest] so that
// juce::var's conversion is defined and loses nothing but a fraction.
bool FitsRange(const juce::var& v, double lowest, double highestExclusive, juce::int64 lowestInt,
               juce::int64 highestInt)
{
    // Integer kinds are compared exactly against the integer bounds; the double bounds serve only
    // the fractional path below.
    if (v.isInt())
        return static_cast<juce::int64>(static_cast<int>(v)) >= lowestInt
               && static_cast<juce::int64>(static_cast<int>(v)) <= highestInt;
    if (v.isInt64())
        return static_cast<juce::int64>(v) >= lowestInt && static_cast<juce::int64>(v) <= highestInt;
    const double d = static_cast<double>(v);
    // A double is judged by its whole part, because the later cast drops the fraction. With the
    // 32-bit bounds, 2147483647.9 passes (trunc gives 2147483647) while 2147483648.0 fails, and
    // NaN or infinity fails first.
    return std::isfinite(d) && std::trunc(d) >= lowest && std::trunc(d) < highestExclusive;
}

// Gives typed access, with fallbacks, to one JSON object's properties, and sends every failure
// through Fail so the reason names the key. It holds references, so the object and the problem
// string must outlive it.
class Reader
{
public:
    Reader(const juce::DynamicObject& object, juce::String& problem) : m_object(object), m_problem(problem) {}

    // Any present value other than a string fails, so a number cannot stand in for text.
    bool Text(const char* key, const std::string& fallback, std::string& out)
    {
        const auto* value = Find(key);
        if (value == nullptr)
        {
            out = fallback;
            return true;
        }
        if (!value->isString())
            return Fail(key, "is not text");
        out = value->toString().toStdString();
        return true;
    }

    bool Int32(const char* key, int fallback, int& out)
    {
        const auto* value = Find(key);
        if (value == nullptr)
        {
            out = fallback;
            return true;
        }
        if (!IsNumber(*value))
            return Fail(key, "is not a number");
        // The int conversion truncates toward zero: 4.9 reads as 4 and -4.9 as -4, while
        // 5000000000 is refused here.
        if (!FitsRange(*value, -2147483648.0, 2147483648.0, std::numeric_limits<int>::min(),
                       std::numeric_limits<int>::max()))
            return Fail(key, "is not a finite 32-bit number");
        out = static_cast<int>(*value);
        return true;
    }

    bool Int64(const char* key, juce::int64 fallback, juce::int64& out)
    {
        const auto* value = Find(key);
        if (value == nullptr)
        {
            out = fallback;
            return true;
        }
        if (!IsNumber(*value))
            return Fail(key, "is not a number");
        if (!FitsRange(*value, -9223372036854775808.0, 9223372036854775808.0,
                       std::numeric_limits<juce::int64>::min(), std::numeric_limits<juce::int64>::max()))
            return Fail(key, "is not a finite 64-bit number");
        out = static_cast<juce::int64>(*value);
        return true;
    }

    // Any finite number is accepted whatever its magnitude, so 1e300 is kept as it is.
    bool Double(const char* key, double fallback, double& out)
    {
        const auto* value = Find(key);
        if (value == nullptr)
        {
            out = fallback;
            return true;
        }
        if (!IsNumber(*value))
            return Fail(key, "is not a number");
        const double d = static_cast<double>(*value);
        if (!std::isfinite(d))
            return Fail(key, "is not finite");
        out = d;
        return true;
    }

    // A missing or non-array Tags gives no tags and succeeds. The set drops empty texts and folds
    // duplicates, so ["a","","a"] yields {"a"}. A non-text element fails the read after earlier
    // elements were already inserted; ReadIdeaSummary then discards its temporary record.
    bool Tags(std::set<std::string>& out)
    {
        const auto* value = Find("Tags");
        if (value == nullptr || !value->isArray())
            return true; // no tags
        for (const auto& element : *value->getArray())
        {
            if (!element.isString())
                return Fail("Tags", "holds an element that is not text");
            auto tag = element.toString().toStdString();
            if (!tag.empty())
                out.insert(std::move(tag));
        }
        return true;
    }

    // Always returns false so a getter can end with return Fail(...); the reason reads like
    // "Color" is not a number.
    bool Fail(const char* key, const char* what)
    {
        m_problem = juce::String("\"") + key + "\" " + what;
        return false;
    }

private:
    // Returns a pointer to the stored value, valid while the object is unchanged; null means the
    // key is absent.
    const juce::var* Find(const char* key) const
    {
        const juce::Identifier id(key);
        return m_object.hasProperty(id) ? &m_object.getProperty(id) : nullptr;
    }

    const juce::DynamicObject& m_object;
    juce::String& m_problem;
};
} // namespace

// Length counts characters, and the loop refuses uppercase and every letter past f, so a
// 32-character text holding 'A' fails.
bool IsIdeaUuidText(const juce::String& text)
{
    if (text.length() != 32)
        return false;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

Result ReadIdeaSummaryFile(const juce::File& file, juce::var& summary, juce::String& problem)
{
    // One open and one read per file: a full sync reads thousands.
    auto cannotRead = [&] {
        const bool exists = file.existsAsFile(); // a folder is not a summary
        // Existence is checked only after the open or read has failed: a missing path reports
        // NotFound, and an existing file that could not be read reports Failed.
        problem = exists ? "file cannot be read" : "file not found";
        return exists ? Failed : NotFound;
    };
    juce::FileInputStream in(file);
    if (in.failedToOpen())
        return cannotRead();
    const auto size = in.getTotalLength();
    // The size is checked before any bytes are read, so an oversized file is refused as
    // InvalidArgument without allocating for it.
    if (size > kMaxSummaryFileBytes)
    {
        problem = "file too large";
        return InvalidArgument;
    }
    juce::MemoryBlock data;
    // A negative length means the stream could not tell its size; that case and a short read both
    // count as unreadable.
    if (size < 0 || in.readIntoMemoryBlock(data, static_cast<ssize_t>(size)) != static_cast<size_t>(size))
        return cannotRead();

    return ReadIdeaSummaryBytes(data.getData(), data.getSize(), summary, problem);
}

Result ReadIdeaSummaryBytes(const void* data, size_t size, juce::var& summary, juce::String& problem)
{
    // Cleared first so that every failure path leaves summary void.
    summary = juce::var();
    // The text ends at the zero byte its writer puts after it.
    const auto* bytes = static_cast<const char*>(data);
    const auto* end = bytes + size;
    // With no zero byte, std::find returns end and the whole buffer is the text; 10 bytes with a
    // zero at index 7 give a length of 7.
    const auto length = static_cast<size_t>(std::find(bytes, end, '\0') - bytes);
    // Buffers in memory never pass the file size check, so the same limit is applied here to the
    // text length.
    if (length > static_cast<size_t>(kMaxSummaryFileBytes))
    {
        problem = "text too large";
        return InvalidArgument;
    }

    // Checked for UTF-8, depth and number sizes before the parser sees it.
    if (ParseUntrustedJsonBytes(bytes, length, summary, problem) != Ok)
    {
        // Cleared again so a refused text leaves summary void, whatever the parser had written.
        summary = juce::var();
        return InvalidArgument;
    }
    return Ok;
}

Result ReadIdeaSummary(const juce::var& summary,
                       SummaryDefaults defaults,
                       TDDatabase::IdeaProperties& record,
                       juce::String& problem)
{
    // Anything but a JSON object, such as an array, a number or void, is refused before any key is
    // read.
    const auto* object = summary.getDynamicObject();
    if (object == nullptr || summary.isArray())
    {
        problem = "not a JSON object";
        return InvalidArgument;
    }

    Reader read(*object, problem);
    // The two modes differ only in the NumTracks and Tempo fallbacks below.
    const bool fullSync = defaults == SummaryDefaults::FullSync;

    // Values go into a local record and locals, so the caller's record stays untouched unless
    // every check passes.
    TDDatabase::IdeaProperties r;
    int color = 0, tracks = 0, top = 0, bottom = 0, timesSaved = 0;
    juce::int64 modTime = 0, creationTime = 0;

    // The && chain stops at the first failing key, so problem names only that key and later keys
    // are not read.
    const bool ok = read.Text("UUID", {}, r.uuid)
                    && read.Text("Name", {}, r.name)
                    && read.Text("FileName", {}, r.filename)
                    && read.Text("Notes", {}, r.notes)
                    && read.Int32("Color", 0, color)
                    && read.Int32("NumTracks", fullSync ? 0 : 4, tracks)
                    && read.Double("Duration", 0.0, r.duration)
                    && read.Double("Tempo", fullSync ? 0.0 : 100.0, r.tempo)
                    && read.Int32("TimeSigTop", 4, top)
                    && read.Int32("TimeSigBottom", 4, bottom)
                    && read.Int64("ModificationTimeMs", 0, modTime)
                    && read.Int64("CreationTimeMs", 0, creationTime)
                    && read.Int32("TimesSaved", 0, timesSaved)
                    && read.Text("IconFileName", "default.png", r.icon)
                    && read.Tags(r.tags);
    if (!ok)
        return InvalidArgument;

    // The shapes of UUID and FileName are checked only after every key has passed its type check.
    if (!IsIdeaUuidText(juce::String::fromUTF8(r.uuid.c_str())))
    {
        read.Fail("UUID", "is not a uuid of 32 lowercase hexadecimal digits");
        return InvalidArgument;
    }
    if (!IsSafeFileName(juce::String::fromUTF8(r.filename.c_str())))
    {
        read.Fail("FileName", "is not a single file name");
        return InvalidArgument;
    }

    // The values were already bounded by Int32; the uint32_t fields take them by the usual modular
    // conversion.
    r.color = color;
    r.track_count = static_cast<uint32_t>(tracks);
    r.time_sig_top = static_cast<uint32_t>(top);
    r.time_sig_bottom = static_cast<uint32_t>(bottom);
    r.mod_time = modTime;
    r.creation_time = creationTime;
    r.times_saved = timesSaved;
    // The caller's record is replaced only here, at the single success exit.
    record = std::move(r);
    return Ok;
}
} // namespace td
