#pragma once

// Two devices of one account syncing through the reference service, run as a
// child process for the test.

#include "../CloudSyncClient/SyncDeviceFixture.h"
#include "CloudServiceFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace td::test
{
class TwoDevicesFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.IsRunning()) << service.Errors();
        key = service.CreateUserAndLogOn("devices", "secret-1", &userId);
        ASSERT_FALSE(key.empty());
        a = OpenDevice("A");
        b = OpenDevice("B");
    }

    // The device whose folders are `name` in the test's folder (again, after
    // it was closed).
    std::unique_ptr<SyncDevice> OpenDevice(const char* name)
    {
        return std::make_unique<SyncDevice>(temp.GetChild(name), juce::String(service.BaseUrl()), key, userId,
                                            FastClientOptions());
    }

    // The path of a file's download address as the service lists it.
    std::string DownloadPathOf(const juce::Uuid& uuid, const juce::String& name) const
    {
        const auto listing = juce::JSON::parse(juce::String(
            service.Request("GET", "/api/Tidemark/Idea?sessionKey=" + key + "&ideaId=" + uuid.toString().toStdString())));
        if (auto* ideas = listing.getProperty("Ideas", juce::var()).getArray())
            for (const auto& idea : *ideas)
                if (auto* files = idea.getProperty("Files", juce::var()).getArray())
                    for (const auto& file : *files)
                        if (file.getProperty("Name", "").toString() == name)
                        {
                            const auto address = file.getProperty("DownloadUrl", "").toString();
                            const auto afterHost = address.fromFirstOccurrenceOf("://", false, false)
                                                       .fromFirstOccurrenceOf("/", true, false);
                            return afterHost.upToFirstOccurrenceOf("?", false, false).toStdString();
                        }
        return {};
    }

    TempFolder temp;
    CloudServiceProcess service;
    std::string key;
    std::string userId;
    std::unique_ptr<SyncDevice> a;
    std::unique_ptr<SyncDevice> b;
};
} // namespace td::test
