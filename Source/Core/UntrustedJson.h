#pragma once

// Parsing JSON that this process did not write (summaries from other devices,
// web answers, files in shared folders).
//
// juce::JSON::parse recurses once per nesting level with no limit, so deeply
// nested text overflows the stack; it adds up integer digits in a signed
// 64-bit value without an overflow check (and exponent digits in an int), and
// a '-' at the very end of the text makes it read past the text. Every text
// from outside is therefore scanned once, byte by byte, before it is parsed:
// the scan refuses nesting deeper than kMaxUntrustedJsonDepth, numbers whose
// digits do not fit, a '-' that does not start a number, and anything but
// white space after the top-level value. Only then is juce::JSON::parse
// called, and a text that does not parse, or holds no value at all, is a
// failure.

#include "Result.h"

#include <juce_core/juce_core.h>

#include <cstddef>

namespace td
{
// Deepest nesting of arrays and objects accepted from outside. Our own
// documents nest a handful of levels.
inline constexpr int kMaxUntrustedJsonDepth = 64;

// Checks UTF-8 JSON text of `size` bytes without parsing it (see above).
// Ok, or InvalidArgument with a reason in `problem`.
Result CheckUntrustedJsonText(const char* utf8, size_t size, juce::String& problem);

// Checks, then parses `text`, which must hold one JSON object or array.
// On failure `out` is void and the result is InvalidArgument.
Result ParseUntrustedJson(const juce::String& text, juce::var& out);
Result ParseUntrustedJson(const juce::String& text, juce::var& out, juce::String& problem);

// The same for raw bytes, which must be valid UTF-8 without zero bytes.
Result ParseUntrustedJsonBytes(const void* data, size_t size, juce::var& out, juce::String& problem);

// Reads and parses a whole file of at most `maxBytes` bytes. NotFound when the
// file is missing, Failed when it cannot be read, InvalidArgument when it is
// too large or its text is refused.
Result ReadUntrustedJsonFile(const juce::File& file, juce::int64 maxBytes, juce::var& out, juce::String& problem);
} // namespace td
