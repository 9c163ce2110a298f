// Reads arbitrary bytes as every kind of web service answer the cloud client
// parses: the Result frame, Logon, the country and language lists, account
// creation, product updates (with the version order and the link check), the
// idea-id collection and idea listings. Whatever the input, the parsers must
// not crash, and what they accept must hold what their checks promise.

#include "CloudSync/CloudAnswers.h"
#include "CloudSync/CloudSyncNames.h"
#include "CloudSync/CloudWebClient.h"
#include "Core/FileHelpers.h"

#include <cstdint>
#include <cstdlib>

namespace
{
void Require(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace td::cloud;
    const auto* chars = reinterpret_cast<const char*>(data);
    // Answers are read as UTF-8; other bytes arrive as the text stream would
    // give them.
    const juce::String text = juce::CharPointer_UTF8::isValidString(chars, static_cast<int>(size))
                                  ? juce::String::fromUTF8(chars, static_cast<int>(size))
                                  : juce::String(juce::CharPointer_ASCII("not utf-8"));
    const juce::String service = "http://127.0.0.1:4000/api";

    juce::var json;
    const int result = ParseAnswer(text, json);
    Require(result != 0 || json.isObject());
    Require(MapServiceResult(result) == td::Ok || result != 0);

    const auto logon = ParseLogon(text);
    Require(logon.result == result);
    Require(logon.result == 0 || logon.sessionKey.empty());

    ParseCountries(text);
    ParseLanguages(text);
    ParseAccountCreation(text);

    ProductUpdate latest;
    if (ParseProductUpdates(text, latest) == 0 && latest.found)
    {
        bool valid = false;
        const int order = CompareVersions(latest.version, "1.2.3", &valid);
        Require(valid || order == 0);
        Require(CompareVersions(latest.version, latest.version) == 0);
        if (IsAcceptableUpdateLink(latest.moreInfoUrl, service))
        {
            juce::String scheme, host;
            int port = 0;
            Require(td::CloudWebClient::SplitUrl(latest.moreInfoUrl, scheme, host, port));
            Require(scheme == "https" && host == "127.0.0.1");
            Require(!latest.moreInfoUrl.containsAnyOf("\"`<> \\|{}"));
        }
    }

    std::set<juce::String> ids;
    ParseIdeaIdCollection(text, ids);
    for (const auto& id : ids)
        Require(td::IsIdeaUuidText(id));

    const auto listing = ParseIdeaListing(text, service);
    for (const auto& idea : listing.ideas)
    {
        Require(td::IsIdeaUuidText(idea.uuid));
        Require(td::IsSafeFileName(idea.fileName) && idea.fileName.endsWith(".td"));
        for (const auto& file : idea.files)
        {
            Require(IsAcceptableCloudFileName(file.name));
            Require(td::IsAcceptableDownloadUrl(file.downloadUrl, juce::URL(service)));
        }
    }
    return 0;
}
