#pragma once

// Two devices of one account syncing through the reference service, run as a
// child process for the test.

#include "../CloudSyncClient/SyncDeviceFixture.h"
#include "CloudServiceFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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
        return OpenDevice(name, service.BaseUrl(), userId);
    }

    // The same device with another service address or account in its
    // settings (the session key stays the one of the test's account).
    std::unique_ptr<SyncDevice> OpenDevice(const char* name, const std::string& serviceUrl, const std::string& account,
                                           const CloudSync::Options& options = FastClientOptions())
    {
        return std::make_unique<SyncDevice>(temp.GetChild(name), juce::String(serviceUrl), key, account, options);
    }

    // The revision of the idea as the service lists it now; -1 when the
    // service does not list it.
    int ServiceRevision(const juce::Uuid& uuid) const
    {
        const auto listing =
            juce::JSON::parse(juce::String(service.Request("GET", "/api/Tidemark/Ideas?sessionKey=" + key)));
        if (auto* ideas = listing.getProperty("Ideas", juce::var()).getArray())
            for (const auto& idea : *ideas)
            {
                const auto json = juce::JSON::parse(idea.getProperty("IdeaJson", "").toString());
                if (json.getProperty("UUID", "").toString() == uuid.toString())
                    return static_cast<int>(json.getProperty("Revision", 0));
            }
        return -1;
    }

    bool ServiceHas(const juce::Uuid& uuid) const { return ServiceRevision(uuid) >= 0; }

    // The idea's "State" as the service lists it now (0: every file its
    // summary names has arrived, 1: some have not); -1 when the service does
    // not list it.
    int ServiceState(const juce::Uuid& uuid) const
    {
        const auto listing =
            juce::JSON::parse(juce::String(service.Request("GET", "/api/Tidemark/Ideas?sessionKey=" + key)));
        if (auto* ideas = listing.getProperty("Ideas", juce::var()).getArray())
            for (const auto& idea : *ideas)
                if (juce::JSON::parse(idea.getProperty("IdeaJson", "").toString()).getProperty("UUID", "").toString()
                    == uuid.toString())
                    return static_cast<int>(idea.getProperty("State", -1));
        return -1;
    }

    // The file of deletes the device keeps until the service has answered.
    juce::File RecordedDeletesOf(const char* name) const
    {
        return temp.GetChild(name).getChildFile("AppData").getChildFile("PendingCloudDeletes.json");
    }

    // The notices of the device that contain `text`.
    static int CountNotices(SyncDevice& device, const juce::String& text)
    {
        int n = 0;
        for (const auto& notice : device.Host().Notices())
            if (notice.contains(text))
                ++n;
        return n;
    }

    // The idea's files as the service lists them (each with its "Name" and
    // "DownloadUrl").
    std::vector<juce::var> ListedFilesOf(const juce::Uuid& uuid) const
    {
        std::vector<juce::var> listed;
        const auto listing = juce::JSON::parse(juce::String(
            service.Request("GET", "/api/Tidemark/Idea?sessionKey=" + key + "&ideaId=" + uuid.toString().toStdString())));
        if (auto* ideas = listing.getProperty("Ideas", juce::var()).getArray())
            for (const auto& idea : *ideas)
                if (auto* files = idea.getProperty("Files", juce::var()).getArray())
                    listed.insert(listed.end(), files->begin(), files->end());
        return listed;
    }

    // A file's download address as the service lists it; empty when it
    // lists no such file.
    std::string DownloadUrlOf(const juce::Uuid& uuid, const juce::String& name) const
    {
        for (const auto& file : ListedFilesOf(uuid))
            if (file.getProperty("Name", "").toString() == name)
                return file.getProperty("DownloadUrl", "").toString().toStdString();
        return {};
    }

    // The path of a file's download address as the service lists it.
    std::string DownloadPathOf(const juce::Uuid& uuid, const juce::String& name) const
    {
        const auto address = juce::String(DownloadUrlOf(uuid, name));
        const auto afterHost =
            address.fromFirstOccurrenceOf("://", false, false).fromFirstOccurrenceOf("/", true, false);
        return afterHost.upToFirstOccurrenceOf("?", false, false).toStdString();
    }

    TempFolder temp;
    CloudServiceProcess service;
    std::string key;
    std::string userId;
    std::unique_ptr<SyncDevice> a;
    std::unique_ptr<SyncDevice> b;
};
} // namespace td::test
