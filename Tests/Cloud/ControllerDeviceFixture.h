#pragma once

// A device as close to the product as a cloud test can make it: the real
// controller of a plug-in whose editor is closed (no window), with the
// product's cloud client, beside the stand-in device B of TwoDevicesFixture,
// all of one account on the reference service. The controller and this
// device's client share the process-wide settings' folders.

#include "TwoDevicesFixture.h"

#include "Controller/TDController.h"
#include "Core/FileHelpers.h"
#include "Model/IdeaJsonFiles.h"
#include "Model/TDDocument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace td::test
{
// This device's settings for its cloud client: the service of the test, and
// every folder the process-wide settings give the controller (the client
// and the documents must agree on where ideas and summaries are).
class ThisDeviceConfig : public CloudTestConfig
{
public:
    using CloudTestConfig::CloudTestConfig;

    std::string GetIdeasFolder() const override { return Global()->GetIdeasFolder(); }
    std::string GetIdeaFolder(std::string const& name) const override { return Global()->GetIdeaFolder(name); }
    std::string GetIdeaAudioFolder(std::string const& name) const override
    {
        return Global()->GetIdeaAudioFolder(name);
    }
    std::string GetIdeaRenderFolder(std::string const& name) const override
    {
        return Global()->GetIdeaRenderFolder(name);
    }
    std::string GetIdeasCacheFolder() const override { return Global()->GetIdeasCacheFolder(); }
    std::string GetApplicationDataFolder(bool userData) const override
    {
        return Global()->GetApplicationDataFolder(userData);
    }

private:
    static IAppConfig* Global() { return IAppConfig::GetInstance(); }
};

inline juce::File WriteTone(const juce::File& file, int frames)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream(file.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 48000.0, 1, 16, {}, 0));
    if (writer == nullptr)
        return {};
    stream.release();
    juce::AudioBuffer<float> buffer(1, frames);
    for (int i = 0; i < frames; ++i)
        buffer.setSample(0, i, 0.25f * float(std::sin(0.05 * i)));
    writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    return file;
}

inline std::string Bytes(const juce::File& file)
{
    const juce::MemoryBlock block = ReadBytes(file);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

class ControllerDeviceFixture : public TwoDevicesFixture
{
protected:
    void SetUp() override
    {
        TwoDevicesFixture::SetUp();
        if (HasFatalFailure())
            return;
        IAppConfig* global = IAppConfig::GetInstance();
        global->Initialise();
        m_previousIdeasFolder = global->GetIdeasFolder();
        ASSERT_TRUE(m_ideas.createDirectory());
        ASSERT_FALSE(global->SetIdeasFolder(m_ideas.getFullPathName().toStdString()));
        global->SetApiSessionKey(key);
        global->SetUserId(userId);
        global->SetLastSyncTime(0);
        global->SetFollowHostTimeline(false);
        global->SetInputEcho(false);
        m_config.SetApiSessionKey(key);
        m_config.SetUserId(userId);
    }

    void TearDown() override
    {
        RunOnMessageThread([] {});
        RunOnMessageThread([] {});
        IAppConfig* global = IAppConfig::GetInstance();
        global->Initialise();
        global->SetApiSessionKey("");
        global->SetIdeasFolder(m_previousIdeasFolder);
        global->Shutdown();
    }

    // The controller of a plug-in whose editor is closed: no window.
    std::unique_ptr<TDController> Make()
    {
        CloudSyncFactory factory = [this] {
            auto made = std::make_unique<CloudSync>(&m_config, FastClientOptions());
            m_client = made.get();
            return std::unique_ptr<ICloudSyncClient>(std::move(made));
        };
        std::unique_ptr<TDController> controller;
        RunOnMessageThread([&] {
            controller = std::make_unique<TDController>(nullptr, nullptr, factory);
            controller->StartupController();
        });
        EXPECT_TRUE(Settled());
        return controller;
    }

    // Every pass of this device's client has ended, and the controller has
    // taken in what it reported.
    bool Settled()
    {
        const bool ended = WaitUntil(
            [this] { return m_client->GetIdeaSync().GetDownloadsInFlight() == 0 && !m_client->IsSyncing(juce::Uuid::null()); },
            std::chrono::milliseconds(30000));
        RunOnMessageThread([] {});
        RunOnMessageThread([] {});
        return ended;
    }

    juce::File m_ideas = temp.GetChild("here").getChildFile("Ideas");
    ThisDeviceConfig m_config{service.BaseUrl()};
    CloudSync* m_client = nullptr;
    std::string m_previousIdeasFolder;
};
} // namespace td::test
