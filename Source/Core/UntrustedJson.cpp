/*
 * Scans text from outside once, byte by byte, and only hands juce::JSON::parse text that the scan
 * accepts. Scanner tracks bracket depth, skips quoted strings and bounds integer and exponent
 * digits, writing a reason into the caller's `problem` on refusal. The public functions start from
 * a juce::String, raw bytes or a file. Each one that fills `out` voids it first, then scans, then
 * parses through ParseChecked, which also demands an object or array at the top.
 */
#include "UntrustedJson.h"

#include <cstdint>
#include <limits>

namespace td
{
namespace
{
bool IsDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

bool IsJsonSpace(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

class Scanner
{
public:
    Scanner(const char* text, size_t size, juce::String& problem) : m_p(text), m_end(text + size), m_problem(problem)
    {
    }

    // valueSeen is set only when a closing bracket brings depth back to 0; from then on only JSON
    // white space may follow.
    bool Run()
    {
        int depth = 0;
        bool valueSeen = false;
        while (m_p < m_end)
        {
            const char c = *m_p;
            // A zero byte is refused anywhere outside a string; inside one, SkipString stops on it
            // and reports the string as unterminated.
            if (c == '\0')
                return Fail("holds a zero byte");
            if (valueSeen && depth == 0)
            {
                if (!IsJsonSpace(c))
                    return Fail("has text after its value");
                ++m_p;
                continue;
            }
            switch (c)
            {
                case '"':
                // Single-quoted runs are skipped like strings, so brackets inside either kind of
                // quote never change the depth.
                case '\'':
                    if (!SkipString(c))
                        return false;
                    break;
                case '[':
                case '{':
                    if (++depth > kMaxUntrustedJsonDepth)
                        return Fail("nests deeper than " + juce::String(kMaxUntrustedJsonDepth) + " levels");
                    ++m_p;
                    break;
                case ']':
                case '}':
                    if (depth == 0)
                        return Fail("closes more than it opens");
                    if (--depth == 0)
                        valueSeen = true;
                    ++m_p;
                    break;
                // A '-' must be followed by a digit. For example, "[1,-" ends right after the '-'
                // and is refused here, so the parser never reaches a trailing '-'.
                case '-':
                    ++m_p;
                    if (m_p == m_end || !IsDigit(*m_p))
                        return Fail("has a '-' that does not start a number");
                    if (!SkipNumber())
                        return false;
                    break;
                default:
                    if (IsDigit(c))
                    {
                        if (!SkipNumber())
                            return false;
                    }
                    else
                        ++m_p;
                    break;
            }
        }
        if (depth != 0)
            return Fail("ends inside an array or object");
        return true;
    }

private:
    // From an opening quote to just past its closing one. A backslash takes
    // the byte after it, whatever it is (the parser checks escapes itself).
    bool SkipString(char quote)
    {
        ++m_p;
        while (m_p < m_end)
        {
            const char c = *m_p++;
            if (c == '\0')
                break;
            if (c == quote)
                return true;
            if (c == '\\')
            {
                if (m_p == m_end || *m_p == '\0')
                    break;
                ++m_p;
            }
        }
        return Fail("ends inside a string");
    }

    // Integer digits, then optionally a fraction and an exponent. The
    // integer digits must fit a signed 64-bit value and the exponent an int
    // with room to spare.
    bool SkipNumber()
    {
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        std::uint64_t value = 0;
        while (m_p < m_end && IsDigit(*m_p))
        {
            const auto digit = static_cast<std::uint64_t>(*m_p - '0');
            // The check runs before multiplying, so value never overflows. With kMax =
            // 9223372036854775807, value 922337203685477580 and digit 7 gives (kMax - 7) / 10 =
            // 922337203685477580, which is not exceeded, so the number passes. With digit 8, the
            // bound is 922337203685477579, and 9223372036854775808 is refused.
            if (value > (kMax - digit) / 10)
                return Fail("has a number too large for 64 bits");
            value = value * 10 + digit;
            ++m_p;
        }
        if (m_p < m_end && *m_p == '.')
        {
            ++m_p;
            while (m_p < m_end && IsDigit(*m_p))
                ++m_p;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E'))
        {
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            // The check follows each digit, so the largest value ever held is 999999999, which
            // fits even a 32-bit long. Nine or more significant exponent digits are refused.
            constexpr long kMaxExponent = 99999999;
            long exponent = 0;
            while (m_p < m_end && IsDigit(*m_p))
            {
                exponent = exponent * 10 + (*m_p - '0');
                if (exponent > kMaxExponent)
                    return Fail("has an exponent that is too large");
                ++m_p;
            }
        }
        return true;
    }

    bool Fail(const juce::String& what)
    {
        m_problem = "JSON text " + what;
        return false;
    }

    const char* m_p;
    const char* m_end;
    juce::String& m_problem;
};

// Parses into a local, so `out` stays void on any failure. Text such as "42" parses but is refused
// because it holds no object or array.
Result ParseChecked(const juce::String& text, juce::var& out, juce::String& problem)
{
    juce::var parsed;
    const auto result = juce::JSON::parse(text, parsed);
    if (result.failed())
    {
        problem = "JSON does not parse: " + result.getErrorMessage();
        return InvalidArgument;
    }
    if (!parsed.isObject() && !parsed.isArray())
    {
        problem = "JSON text holds no object or array";
        return InvalidArgument;
    }
    out = std::move(parsed);
    return Ok;
}
} // namespace

Result CheckUntrustedJsonText(const char* utf8, size_t size, juce::String& problem)
{
    // A null pointer passes only with size 0, which scans as empty text and gives Ok; the later
    // parse then refuses it.
    if (utf8 == nullptr && size != 0)
    {
        problem = "no text";
        return InvalidArgument;
    }
    Scanner scanner(utf8, size, problem);
    return scanner.Run() ? Ok : InvalidArgument;
}

Result ParseUntrustedJson(const juce::String& text, juce::var& out, juce::String& problem)
{
    out = juce::var();
    // The scanner gets exactly the bytes the string holds, without its terminating zero.
    const auto result = CheckUntrustedJsonText(text.toRawUTF8(), text.getNumBytesAsUTF8(), problem);
    if (result != Ok)
        return result;
    return ParseChecked(text, out, problem);
}

Result ParseUntrustedJson(const juce::String& text, juce::var& out)
{
    juce::String problem;
    return ParseUntrustedJson(text, out, problem);
}

Result ParseUntrustedJsonBytes(const void* data, size_t size, juce::var& out, juce::String& problem)
{
    out = juce::var();
    // Sizes above INT_MAX are refused because the UTF-8 check and juce::String::fromUTF8 take int
    // lengths.
    if (size > static_cast<size_t>(std::numeric_limits<int>::max()))
    {
        problem = "JSON text too large";
        return InvalidArgument;
    }
    const auto* bytes = static_cast<const char*>(data);
    const auto result = CheckUntrustedJsonText(bytes, size, problem);
    if (result != Ok)
        return result;
    // The UTF-8 check comes after the scan, so a zero byte is reported as such rather than as bad
    // UTF-8.
    if (!juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(size)))
    {
        problem = "JSON text is not UTF-8";
        return InvalidArgument;
    }
    return ParseChecked(juce::String::fromUTF8(bytes, static_cast<int>(size)), out, problem);
}

Result ReadUntrustedJsonFile(const juce::File& file, juce::int64 maxBytes, juce::var& out, juce::String& problem)
{
    out = juce::var();
    if (!file.existsAsFile())
    {
        problem = "file not found";
        return NotFound;
    }
    // Checking the size first avoids loading an oversized file into memory.
    if (file.getSize() > maxBytes)
    {
        problem = "file too large";
        return InvalidArgument;
    }
    juce::MemoryBlock data;
    if (!file.loadFileAsData(data))
    {
        problem = "file cannot be read";
        return Failed;
    }
    // Checked again after loading, since the file may have grown between getSize and the read.
    if (static_cast<juce::int64>(data.getSize()) > maxBytes)
    {
        problem = "file too large";
        return InvalidArgument;
    }
    return ParseUntrustedJsonBytes(data.getData(), data.getSize(), out, problem);
}
} // namespace td
