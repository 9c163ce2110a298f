/*
 * Tests for the three ways of reading untrusted JSON: parsing text, parsing raw bytes, and reading
 * a file with a size cap. Each table-driven test feeds a list of inputs and checks the result
 * code. On refusal, `out` must end up void and `problem` must say why, even when `out` held a
 * value beforehand. The checks cover deep nesting, numbers outside what the parser can hold, empty
 * or trailing text, bytes that are not UTF-8 or contain zero bytes, and files over their limit.
 */
#include "Core/UntrustedJson.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
using td::test::TempFolder;

// Repeats `open` `levels` times, then adds `inner`, then `close` `levels` times; for example
// Nested(2, "[", "]", "1") gives "[[1]]".
std::string Nested(int levels, const std::string& open, const std::string& close, const std::string& inner = "")
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < levels; ++i)
        text += close;
    return text;
}

td::Result Parse(const std::string& text, juce::var& out, juce::String& problem)
{
    // Converts exactly text.size() bytes rather than reading up to a terminator, so inputs built
    // with an explicit length reach the parser whole.
    return td::ParseUntrustedJson(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())), out, problem);
}

TEST(UntrustedJson, ParsesOrdinaryObjectsAndArrays)
{
    juce::var out;
    juce::String problem;
    // One input mixes brackets inside strings, a single-quoted string, escaped quotes and
    // backslashes, a number one above the int64 minimum, an exponent too large for a double, and a
    // capital E exponent; all of it must be accepted.
    ASSERT_EQ(Parse(R"( {"Name": "Riff [1] {x}", "Tempo": 120.5, "Count": -9223372036854775807,
                         "Tags": ["rock", 'live'], "Quote": "say \"[[\" \\", "Big": 1e999, "Small": -2.5E-3} )",
                    out, problem),
              td::Ok)
        << problem;
    EXPECT_EQ(out["Name"].toString(), "Riff [1] {x}");
    EXPECT_DOUBLE_EQ(static_cast<double>(out["Tempo"]), 120.5);
    EXPECT_EQ(static_cast<juce::int64>(out["Count"]), -9223372036854775807LL);
    ASSERT_TRUE(out["Tags"].isArray());
    EXPECT_EQ(out["Tags"][1].toString(), "live");
    EXPECT_EQ(out["Quote"].toString(), "say \"[[\" \\");
    // 1e999 lies beyond the double range and is accepted as infinity rather than refused.
    EXPECT_TRUE(std::isinf(static_cast<double>(out["Big"])));
    EXPECT_DOUBLE_EQ(static_cast<double>(out["Small"]), -0.0025);

    ASSERT_EQ(Parse("[1, [2, {\"a\": [3]}], 9223372036854775807]", out, problem), td::Ok) << problem;
    EXPECT_EQ(static_cast<juce::int64>(out[2]), 9223372036854775807LL);
}

TEST(UntrustedJson, RefusesDeepNestingBeforeParsing)
{
    // The first three inputs are far too deep; the next pair sits exactly at the depth limit and
    // one past it. Each "{\"k\":[" opens two containers, so half the limit in pairs lands exactly
    // on the limit.
    const struct
    {
        std::string text;
        bool accepted;
    } cases[] = {
        {std::string(100000, '['), false},
        {Nested(100000, "[", "]"), false},
        {Nested(100000, "{\"a\":", "}", "1"), false},
        {Nested(td::kMaxUntrustedJsonDepth, "[", "]"), true},
        {Nested(td::kMaxUntrustedJsonDepth + 1, "[", "]"), false},
        {Nested(td::kMaxUntrustedJsonDepth / 2, "{\"k\":[", "]}", "0"), true},
        // Brackets inside strings, also after escaped quotes, are text.
        {"[\"" + std::string(100000, '[') + "\"]", true},
        {"[\"\\\"" + std::string(100000, '{') + "\"]", true},
        {"['\\'" + std::string(100000, '[') + "']", true},
        {"{\"a\":\"\\\\\"," + Nested(100000, "[", "]") + "}", false},
    };
    // The last case is refused because "\\\\" is an escaped backslash, so the next quote closes
    // the string and the brackets after it count as nesting.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text.substr(0, 80));
        // Preset to a non-void value so that a refusal visibly resets it.
        juce::var out = juce::var(1);
        juce::String problem;
        const auto result = Parse(c.text, out, problem);
        if (c.accepted)
        {
            EXPECT_EQ(result, td::Ok) << problem;
            EXPECT_TRUE(out.isArray() || out.isObject());
        }
        else
        {
            EXPECT_EQ(result, td::InvalidArgument);
            EXPECT_TRUE(out.isVoid());
            EXPECT_FALSE(problem.isEmpty());
        }
    }
}

// The int64 maximum is accepted, also with leading zeros, while one past it, the int64 minimum and
// larger values are refused. Exponents with eight digits are accepted and those with nine or more
// are refused. A minus sign with no digits straight after it is refused, whether it stands alone,
// ends the input or is followed by a space.
TEST(UntrustedJson, RefusesNumbersTheParserCannotHold)
{
    const struct
    {
        const char* text;
        bool accepted;
    } cases[] = {
        {"[9223372036854775807]", true},
        {"[-9223372036854775807]", true},
        {"[00000000000000000000000009223372036854775807]", true},
        {"[9223372036854775808]", false},
        {"[-9223372036854775808]", false},
        {"[18446744073709551617]", false},
        {"{\"Duration\": 123456789012345678901234567890.5}", false},
        {"[1e99999999]", true},
        {"[1e-99999999]", true},
        {"[1e999999999]", false},
        {"[1E+12345678901]", false},
        {"[\"99999999999999999999999\"]", true}, // text, not a number
        {"[-]", false},
        {"[1, -", false},
        {"{\"a\": -", false},
        {"[- 1]", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        juce::var out;
        juce::String problem;
        const auto result = Parse(c.text, out, problem);
        EXPECT_EQ(result, c.accepted ? td::Ok : td::InvalidArgument) << problem;
    }
}

TEST(UntrustedJson, ReportsTextThatDoesNotParseAsAFailure)
{
    // juce::JSON::parse calls the empty text and trailing text a success.
    const char* const cases[] = {"", "   \n", "{", "[1,", "{\"a\" 1}", "{} {}", "[] x", "]", "\"text\"",
                                 "42", "nonsense", "{\"a\": \"unterminated}", "[\"\\u12G4\"]"};
    for (const auto* text : cases)
    {
        SCOPED_TRACE(text);
        juce::var out = juce::var(1);
        juce::String problem;
        EXPECT_EQ(Parse(text, out, problem), td::InvalidArgument);
        EXPECT_TRUE(out.isVoid());
        EXPECT_FALSE(problem.isEmpty());
        juce::var plain = juce::var(1);
        // The overload without a problem string follows the same rules and also voids its output.
        EXPECT_EQ(td::ParseUntrustedJson(juce::String::fromUTF8(text), plain), td::InvalidArgument);
        EXPECT_TRUE(plain.isVoid());
    }
}

// The length-taking std::string constructors keep the embedded zero bytes. The cases are a
// truncated multibyte sequence, a zero after complete JSON, a zero inside a string and a zero
// after a minus sign.
TEST(UntrustedJson, BytesMustBeUtf8WithoutZeroBytes)
{
    juce::var out;
    juce::String problem;
    const std::string good = "{\"Name\": \"\xC3\xA9t\xC3\xA9\"}";
    ASSERT_EQ(td::ParseUntrustedJsonBytes(good.data(), good.size(), out, problem), td::Ok) << problem;
    EXPECT_EQ(out["Name"].toString(), juce::String::fromUTF8("\xC3\xA9t\xC3\xA9"));

    const std::string cases[] = {"{\"Name\": \"\xC3\"}", std::string("{\"a\": 1}\0", 9),
                                 std::string("[\"a\0b\"]", 7), std::string("[-\0", 3)};
    for (const auto& bytes : cases)
    {
        EXPECT_EQ(td::ParseUntrustedJsonBytes(bytes.data(), bytes.size(), out, problem), td::InvalidArgument);
        EXPECT_TRUE(out.isVoid());
    }
}

// A missing file gives NotFound. A limit of 4 bytes is below the 13-byte file, so it is refused
// and `out` is voided. The nesting check also applies to file contents, and its message contains
// "deeper".
TEST(UntrustedJson, ReadsFilesWithinTheirSizeLimit)
{
    TempFolder temp;
    const auto file = temp.GetFolder().getChildFile("summary.json");
    juce::var out;
    juce::String problem;
    EXPECT_EQ(td::ReadUntrustedJsonFile(file, 1024, out, problem), td::NotFound);

    ASSERT_TRUE(file.replaceWithText("{\"UUID\": \"x\"}"));
    ASSERT_EQ(td::ReadUntrustedJsonFile(file, 1024, out, problem), td::Ok) << problem;
    EXPECT_EQ(out["UUID"].toString(), "x");
    EXPECT_EQ(td::ReadUntrustedJsonFile(file, 4, out, problem), td::InvalidArgument);
    EXPECT_TRUE(out.isVoid());

    ASSERT_TRUE(file.replaceWithText(juce::String::repeatedString("[", 100000)));
    EXPECT_EQ(td::ReadUntrustedJsonFile(file, 1 << 20, out, problem), td::InvalidArgument);
    EXPECT_TRUE(problem.contains("deeper"));
}
} // namespace
