/*
 * Turns the web service's JSON answers into typed values and checks what they name before anything
 * uses them. ParseServiceJson is the one entry point for untrusted text. ParseAnswer adds the
 * integer "Result" on top of it, and each Parse* function builds on ParseAnswer or
 * ParseServiceJson, reading fields through TextField, IntField or BoolField so that a missing or
 * mistyped field gives its default. The listing parser drops, and counts, any idea whose uuid,
 * document name, file names or download addresses fail their checks. The version, link and
 * file-name checks and the summary fingerprint are separate helpers that share no state.
 */
#include "CloudAnswers.h"

#include "CloudSyncNames.h"
#include "CloudWebClient.h"
#include "Core/FileHelpers.h"
#include "Core/UntrustedJson.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace td::cloud
{
bool ParseServiceJson(const juce::String& text, juce::var& json)
{
    // Reset first, so a caller never sees a value from an earlier parse, even on the early return
    // for empty text.
    json = juce::var();
    if (text.isEmpty())
        return false;
    if (ParseUntrustedJson(text, json) != Ok)
    {
        // Cleared again in case the parser left a partial value: a refusal always yields void.
        json = juce::var();
        return false;
    }
    return true;
}

int ParseAnswer(const juce::String& text, juce::var& json)
{
    // json keeps the parsed value even when a later check fails, so a caller may still look at it.
    if (!ParseServiceJson(text, json) || !json.isObject())
        return ServiceUnavailable;
    const auto& result = json["Result"];
    // A double such as 0.0 is not taken as a result and gives 1.
    if (!(result.isInt() || result.isInt64()))
        return ServiceUnavailable;
    const auto value = static_cast<juce::int64>(result);
    // A Result outside int range, such as 4294967296, returns 101, which MapServiceResult turns
    // into Failed.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return ServiceUnavailable + 100; // some other failure
    return static_cast<int>(value);
}

Result MapServiceResult(int serviceResult)
{
    // Results 8 and 9 (newer revision, idea deleted) also fall into Failed here.
    switch (serviceResult)
    {
    case ServiceOk:
        return Ok;
    case ServiceUnavailable:
        return Unavailable;
    case ServiceKeyRejected:
        return NotLoggedIn;
    case ServiceNotFound:
        return NotFound;
    default:
        return Failed;
    }
}

juce::String TextField(const juce::var& object, const juce::Identifier& key, const juce::String& fallback)
{
    // hasProperty tells an absent key, which gives the fallback, from one that is present.
    if (!object.isObject() || !object.hasProperty(key))
        return fallback;
    const auto& value = object[key];
    if (value.isString())
        return value.toString();
    // Numbers and booleans come back as var's text form of them, e.g. 42 as "42"; arrays, objects
    // and void give the fallback.
    if (value.isInt() || value.isInt64() || value.isBool() || value.isDouble())
        return value.toString();
    return fallback;
}

juce::int64 IntField(const juce::var& object, const juce::Identifier& key, juce::int64 fallback)
{
    if (!object.isObject())
        return fallback;
    // A missing key reads as void, which is no integer, so the fallback follows without a
    // hasProperty check.
    const auto& value = object[key];
    // A double, even a whole one such as 3.0, is not taken.
    if (value.isInt() || value.isInt64())
        return static_cast<juce::int64>(value);
    return fallback;
}

bool BoolField(const juce::var& object, const juce::Identifier& key, bool fallback)
{
    if (!object.isObject())
        return fallback;
    const auto& value = object[key];
    if (value.isBool())
        return static_cast<bool>(value);
    // An integer counts as true when non-zero, so 1 and -1 are both true; a string such as "true"
    // gives the fallback.
    if (value.isInt() || value.isInt64())
        return static_cast<juce::int64>(value) != 0;
    return fallback;
}

namespace
{
// Saturates instead of truncating: 3000000000 becomes 2147483647 and -3000000000 becomes
// -2147483648.
int ClampToInt(juce::int64 value)
{
    return static_cast<int>(juce::jlimit<juce::int64>(std::numeric_limits<int>::min(),
                                                      std::numeric_limits<int>::max(), value));
}

std::string Utf8(const juce::String& text)
{
    return text.toStdString();
}

// The value with the keys of its objects sorted, at every level.
juce::var Canonical(const juce::var& value)
{
    // Each object is rebuilt with its property names in text order, at every depth, so two objects
    // with the same content in different key order give identical JSON text.
    if (auto* object = value.getDynamicObject())
    {
        std::vector<juce::Identifier> names;
        for (const auto& p : object->getProperties())
            names.push_back(p.name);
        std::sort(names.begin(), names.end(),
                  [](const juce::Identifier& x, const juce::Identifier& y) { return x.toString() < y.toString(); });
        // The new object is owned, through reference counting, by the var returned below.
        auto* sorted = new juce::DynamicObject();
        for (const auto& name : names)
            sorted->setProperty(name, Canonical(object->getProperty(name)));
        return juce::var(sorted);
    }
    if (auto* array = value.getArray())
    {
        juce::Array<juce::var> items;
        for (const auto& item : *array)
            items.add(Canonical(item));
        return juce::var(items);
    }
    // Strings, numbers, booleans and void are returned unchanged.
    return value;
}
} // namespace

LogonAnswer ParseLogon(const juce::String& text)
{
    LogonAnswer answer;
    juce::var json;
    // The key and id are read only when Result is 0; otherwise they stay empty.
    answer.result = ParseAnswer(text, json);
    if (answer.result == ServiceOk)
    {
        answer.sessionKey = Utf8(TextField(json, "ApiSessionKey"));
        answer.userId = Utf8(TextField(json, "UserId"));
    }
    return answer;
}

std::map<std::string, std::string> ParseCountries(const juce::String& text)
{
    std::map<std::string, std::string> countries;
    juce::var json;
    if (!ParseServiceJson(text, json) || !json.isArray())
        return countries;
    for (const auto& entry : *json.getArray())
        countries.emplace(Utf8(TextField(entry, "Name")), Utf8(TextField(entry, "Abbreviation")));
    return countries;
}

std::map<int, std::string> ParseLanguages(const juce::String& text)
{
    std::map<int, std::string> languages;
    juce::var json;
    if (!ParseServiceJson(text, json) || !json.isArray())
        return languages;
    for (const auto& entry : *json.getArray())
    {
        const auto english = TextField(entry, "EnglishName");
        // Compared with the English name exactly as sent, so "chinese" in lower case would not
        // match.
        const bool useEnglish = english == "Chinese" || english == "Japanese" || english == "Russian";
        // An entry without an integer "Id" is stored under 0, so only the first such entry is
        // kept.
        languages.emplace(ClampToInt(IntField(entry, "Id", 0)),
                          Utf8(useEnglish ? english : TextField(entry, "NativeName")));
    }
    return languages;
}

int ParseAccountCreation(const juce::String& text)
{
    juce::var json;
    if (ParseAnswer(text, json) != ServiceOk)
        return -1;
    // -1 both when Result is not 0 and when the status field is missing or not an integer.
    return ClampToInt(IntField(json, "AccountCreationStatus", -1));
}

int ParseProductUpdates(const juce::String& text, ProductUpdate& latest)
{
    // Reset first, so a failed answer leaves found false and every text empty.
    latest = ProductUpdate();
    juce::var json;
    const int result = ParseAnswer(text, json);
    if (result != ServiceOk)
        return result;
    const auto* updates = json["ProductUpdates"].getArray();
    // A missing or non-array list still returns the answer's Result, with found false.
    if (updates == nullptr)
        return result;
    for (const auto& entry : *updates)
    {
        if (!BoolField(entry, "IsLatest", false))
            continue;
        latest.found = true;
        latest.version = TextField(entry, "Version");
        latest.moreInfoUrl = TextField(entry, "MoreInfoUrl");
        latest.displayText = TextField(entry, "FriendlyVersionDisplayString");
        break;
    }
    return result;
}

bool IsValidVersion(const juce::String& version)
{
    if (version.isEmpty() || version.length() > 64 || !version.containsOnly("0123456789."))
        return false;
    juce::StringArray parts;
    // addTokens keeps empty tokens, so "1..2", "1." and ".1" are refused. A part of at most 9
    // digits stays below 2147483647, so getIntValue in CompareVersions cannot overflow.
    parts.addTokens(version, ".", "");
    for (const auto& part : parts)
        if (part.isEmpty() || part.length() > 9)
            return false;
    return true;
}

int CompareVersions(const juce::String& a, const juce::String& b, bool* valid)
{
    const bool ok = IsValidVersion(a) && IsValidVersion(b);
    if (valid != nullptr)
        *valid = ok;
    if (!ok)
        return 0;
    juce::StringArray pa, pb;
    pa.addTokens(a, ".", "");
    pb.addTokens(b, ".", "");
    for (int i = 0; i < juce::jmax(pa.size(), pb.size()); ++i)
    {
        const int x = i < pa.size() ? pa[i].getIntValue() : 0;
        const int y = i < pb.size() ? pb[i].getIntValue() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool IsAcceptableUpdateLink(const juce::String& link, const juce::String& serviceUrl)
{
    // Empty links and links over 2048 characters are refused before any other check.
    if (link.isEmpty() || link.length() > 2048)
        return false;
    // URL characters only (RFC 3986: unreserved, reserved and '%').
    if (!link.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~:/?#[]@!$&'()*+,;=%"))
        return false;
    juce::String scheme, host, serviceScheme, serviceHost;
    int port = 0, servicePort = 0;
    // Either URL failing to split refuses the link.
    if (!CloudWebClient::SplitUrl(link, scheme, host, port)
        || !CloudWebClient::SplitUrl(serviceUrl, serviceScheme, serviceHost, servicePort))
        return false;
    // Only the link's scheme and the two hosts are compared: the ports are not used, and the
    // service URL's own scheme is not checked.
    return scheme == "https" && host == serviceHost;
}

bool IsAcceptableCloudFileName(const juce::String& name)
{
    // Beyond IsSafeFileName, refuses names starting with '.' or '~' and any back-slash or colon,
    // so "~x" and "a:b.td" are refused.
    return IsSafeFileName(name) && !name.startsWithChar('.') && !name.startsWithChar('~')
           && !name.containsChar('\\') && !name.containsChar(':');
}

int ParseIdeaIdCollection(const juce::String& text, std::set<juce::String>& uuids)
{
    juce::var json;
    const int result = ParseAnswer(text, json);
    if (result != ServiceOk)
        return result;
    // A missing or non-array collection adds no ids but still returns the Result; entries that are
    // not uuid strings are skipped, and the set drops duplicates.
    if (const auto* ids = json["IdeaIdCollection"].getArray())
        for (const auto& id : *ids)
            if (id.isString() && td::IsIdeaUuidText(id.toString()))
                uuids.insert(id.toString());
    // uuids is added to, never cleared, so ids from several answers can be gathered into one set.
    return result;
}

IdeaListing ParseIdeaListing(const juce::String& text, const juce::String& serviceUrl)
{
    IdeaListing listing;
    juce::var json;
    listing.result = ParseAnswer(text, json);
    if (listing.result != ServiceOk)
        return listing;
    // A negative or missing server time is stored as 0.
    listing.serverTimeMs = juce::jmax<juce::int64>(0, IntField(json, "CurrentUtcTimeMS", 0));
    const auto* ideas = json["Ideas"].getArray();
    if (ideas == nullptr)
        return listing;

    for (const auto& entry : *ideas)
    {
        CloudIdeaEntry idea;
        // The state is 2 when missing or not an integer.
        idea.state = ClampToInt(IntField(entry, "State", 2));
        idea.ideaJson = TextField(entry, "IdeaJson");
        // The summary is JSON text held inside the entry's "IdeaJson" string and goes through the
        // same untrusted parse; a non-object entry or a summary that is not an object refuses the
        // idea.
        bool ok = entry.isObject() && ParseServiceJson(idea.ideaJson, idea.summary) && idea.summary.isObject();
        if (ok)
        {
            idea.uuid = TextField(idea.summary, "UUID");
            idea.fileName = TextField(idea.summary, "FileName");
            idea.revision = ClampToInt(IntField(idea.summary, "Revision", 0));
            // The stem is everything before the last dot: "song.td" gives "song", while "song..td"
            // gives "song." and is refused, as is the bare name ".td".
            const auto stem = idea.fileName.upToLastOccurrenceOf(".", false, false);
            ok = td::IsIdeaUuidText(idea.uuid) && IsAcceptableCloudFileName(idea.fileName)
                 && idea.fileName.endsWith(".td") && stem.isNotEmpty() && !stem.endsWithChar('.');
        }
        if (ok)
            if (const auto* files = entry["Files"].getArray())
                for (const auto& f : *files)
                {
                    CloudFileEntry file;
                    file.name = TextField(f, "Name");
                    file.downloadUrl = TextField(f, "DownloadUrl");
                    file.modificationMs = IntField(f, "ModificationTime", 0);
                    file.revision = ClampToInt(IntField(f, "Revision", 0));
                    // One file with a bad name or download address refuses the whole idea, along
                    // with the files gathered so far.
                    if (!IsAcceptableCloudFileName(file.name)
                        || !IsAcceptableDownloadUrl(file.downloadUrl, juce::URL(serviceUrl)))
                    {
                        ok = false;
                        break;
                    }
                    idea.files.push_back(file);
                }
        if (!ok)
        {
            // Counts refused ideas, not files; the listing's other ideas still come through.
            ++listing.refused;
            continue;
        }
        listing.ideas.push_back(std::move(idea));
    }
    return listing;
}

juce::String SummaryPrint(const juce::var& summary)
{
    if (!summary.isObject())
        return {};
    auto content = Canonical(summary);
    // Once sorted, the object loses the keys that differ between revisions, devices and accounts,
    // so the same content gives the same print.
    for (const auto* key : {"Revision", "Modified", "UserId", "UserName", "WebApiIdeaState"})
        content.getDynamicObject()->removeProperty(key);
    // FNV-1a over the text: the same on every run and every device.
    std::uint64_t hash = 14695981039346656037ull;
    // Compact JSON of the sorted object: any change to a remaining value, at any depth, changes
    // the text.
    const auto text = juce::JSON::toString(content, true);
    for (auto p = text.toRawUTF8(); *p != 0; ++p)
    {
        // Each UTF-8 byte is XORed in, then multiplied, with unsigned 64-bit wraparound.
        hash ^= static_cast<unsigned char>(*p);
        hash *= 1099511628211ull;
    }
    // Padded on the left with zeros, so a hash with leading zero digits still gives 16 characters.
    return juce::String::toHexString(static_cast<juce::int64>(hash)).paddedLeft('0', 16);
}
} // namespace td::cloud
