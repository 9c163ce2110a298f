#pragma once

// Reads idea JSON summaries (the files the idea documents and the cloud
// client write into the ideas cache folder) into library records. Summaries
// come from other devices through the cloud, so everything is checked before
// it reaches the library.

#include "Core/Result.h"
#include "Database/IdeaProperties.h"

#include <juce_core/juce_core.h>

namespace td
{
// The two callers fill missing keys differently.
enum class SummaryDefaults
{
    FullSync,   // "NumTracks" 0, "Tempo" 0
    AddOrUpdate // "NumTracks" 4, "Tempo" 100
};

// Largest summary file that is read.
constexpr juce::int64 kMaxSummaryFileBytes = 16 * 1024 * 1024;

// True for 32 lowercase hexadecimal digits.
bool IsIdeaUuidText(const juce::String& text);

// Reads one summary file: UTF-8 JSON text followed by a zero byte (the text
// ends at the first zero byte; a file without one is read whole). Fails with
// a reason when the file cannot be read, is too large, is not valid UTF-8, is
// refused by the untrusted-JSON check (deep nesting, oversized numbers) or
// does not parse.
Result ReadIdeaSummaryFile(const juce::File& file, juce::var& summary, juce::String& problem);
// The same for the bytes of a summary already in memory.
Result ReadIdeaSummaryBytes(const void* data, size_t size, juce::var& summary, juce::String& problem);

// Fills `record` (which starts as a new record) from a parsed summary.
// The summary must be a JSON object whose "UUID" is a uuid text and whose
// "FileName" is a single safe file name; the text keys present must hold
// text, the number keys present must hold finite numbers that fit their
// field; "Tags", when it is an array, must hold only texts (empty ones are
// dropped), and anything else there gives no tags. Missing keys take the
// defaults of `defaults`. Fails with InvalidArgument and a reason.
Result ReadIdeaSummary(const juce::var& summary,
                       SummaryDefaults defaults,
                       TDDatabase::IdeaProperties& record,
                       juce::String& problem);
} // namespace td
