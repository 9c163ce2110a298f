#pragma once

// Reading the web service's answers. Every answer is untrusted text: it is
// checked before it is parsed, and every field is read with its type and a
// default. Nothing here touches files or the network.

#include "Core/Result.h"

#include <juce_core/juce_core.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace td
{
namespace cloud
{
// The service's "Result" values.
enum ServiceResult : int
{
    ServiceOk = 0,
    ServiceUnavailable = 1,
    ServiceKeyRejected = 2,
    ServiceNotFound = 4,
    // A delete that named the revision the device saw, of an idea that holds
    // a newer one: the idea was kept.
    ServiceNewerRevision = 8,
    // A post of an idea the service deleted: nothing was stored, and the
    // service takes no revision of that idea again.
    ServiceIdeaDeleted = 9
};

// Parses an answer into `json` (void when it is not JSON) and returns its
// integer "Result"; 1 when the text is empty, not JSON, not an object or has
// no integer "Result".
int ParseAnswer(const juce::String& text, juce::var& json);

// Checked parse of untrusted JSON text (an object or an array); false and a
// void `json` when refused.
bool ParseServiceJson(const juce::String& text, juce::var& json);

// The service's "Result" as a td::Result: 0 Ok, 1 Unavailable, 2 NotLoggedIn,
// 4 NotFound, anything else Failed.
Result MapServiceResult(int serviceResult);

// Typed reads with defaults.
juce::String TextField(const juce::var& object, const juce::Identifier& key, const juce::String& fallback = {});
juce::int64 IntField(const juce::var& object, const juce::Identifier& key, juce::int64 fallback);
bool BoolField(const juce::var& object, const juce::Identifier& key, bool fallback);

// A fingerprint of an idea summary's content as a post sends it: the same
// whatever its revision, the marks a device keeps in its own copy
// ("Modified"), the account a post fills in and the order of its keys, on
// every device and every run. Empty for anything but an object.
juce::String SummaryPrint(const juce::var& summary);

struct LogonAnswer
{
    int result = ServiceUnavailable;
    std::string sessionKey; // empty unless result is 0
    std::string userId;
};
LogonAnswer ParseLogon(const juce::String& text);

// Display name -> code; the first entry of a name wins. Empty when the answer
// is not an array.
std::map<std::string, std::string> ParseCountries(const juce::String& text);
// Id -> display name (the English name for Chinese, Japanese and Russian,
// else the native name); the first entry of an id wins.
std::map<int, std::string> ParseLanguages(const juce::String& text);

// The account creation status (td::AccountStatus; any integer the service
// sends is passed on), -1 without a usable answer.
int ParseAccountCreation(const juce::String& text);

struct ProductUpdate
{
    bool found = false; // an entry marked latest exists
    juce::String version;
    juce::String moreInfoUrl;
    juce::String displayText;
};
// Returns the answer's "Result"; `latest` is the first entry with "IsLatest".
int ParseProductUpdates(const juce::String& text, ProductUpdate& latest);

// Dotted versions compared by number ("1.10" > "1.9"; "1.0" == "1").
// Returns <0, 0, >0; `valid` is false when either is not digits and dots
// (then the result is 0).
int CompareVersions(const juce::String& a, const juce::String& b, bool* valid = nullptr);
bool IsValidVersion(const juce::String& version);

// An update link the product may show and open: https, on the service's own
// host, made only of URL characters (no quotes, spaces, back-quotes, angle
// brackets, braces, pipes or back-slashes).
bool IsAcceptableUpdateLink(const juce::String& link, const juce::String& serviceUrl);

// Idea ids of a Tidemark/IdeaId answer (32 lower-case hex digits each, see
// td::IsIdeaUuidText; other entries are skipped). Returns the answer's "Result".
int ParseIdeaIdCollection(const juce::String& text, std::set<juce::String>& uuids);

// One file of a listed idea.
struct CloudFileEntry
{
    juce::String name;        // a bare file name
    juce::String downloadUrl; // https (or loopback http) on the service's host
    juce::int64 modificationMs = 0;
    int revision = 0;
};

// One idea of a listing, checked: its uuid is 32 lower-case hex digits, its
// document name a bare "<stem>.td", every file name bare and every download
// address on the service's host.
struct CloudIdeaEntry
{
    int state = 2;
    juce::String ideaJson; // the summary text as received
    juce::var summary;     // the same, parsed
    juce::String uuid;
    juce::String fileName;
    int revision = 0;
    std::vector<CloudFileEntry> files;
};

struct IdeaListing
{
    int result = ServiceUnavailable;
    juce::int64 serverTimeMs = 0; // 0 when the answer has none
    std::vector<CloudIdeaEntry> ideas;
    int refused = 0; // entries dropped by the checks above
};
IdeaListing ParseIdeaListing(const juce::String& text, const juce::String& serviceUrl);

// A bare name a listing may give a file: safe as a file name, not starting
// with '.' or '~'.
bool IsAcceptableCloudFileName(const juce::String& name);
} // namespace cloud
} // namespace td
