#pragma once

// Shared pieces of the model tests: a stand-in controller, a real engine, the
// configuration pointed at a fresh ideas folder, and audio file makers.

#include "Core/IAppConfig.h"
#include "Engine/Engine.h"
#include "Engine/IEngineOwner.h"
#include "Model/IIdeaModelHost.h"
#include "Model/TDDocument.h"
#include "Support/ScriptedCloudSync.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace td::test
{
class FakeModelHost : public IIdeaModelHost
{
public:
    IEngine* engine = nullptr;
    IDatabaseController* library = nullptr;
    ICloudSyncController* cloud = nullptr;
    std::vector<std::string> icons{"guitar.png", "drums.png", "voice.png"};
    std::vector<juce::Colour> colours{juce::Colour(10, 20, 30), juce::Colour(200, 100, 50)};
    std::atomic<int> changedTrue{0};
    std::atomic<int> changedFalse{0};

    IEngine* GetEngineController() override { return engine; }
    IDatabaseController* GetDatabaseController() override { return library; }
    ICloudSyncController* GetCloudSyncController() override { return cloud; }
    void ModelChanged(bool changed) override { ++(changed ? changedTrue : changedFalse); }
    std::vector<std::string> GetIdeaIconNames() override { return icons; }
    std::vector<juce::Colour> GetIconColors() override { return colours; }
};

// Owns the test's engine as the controller does.
class EngineOwner : public IEngineOwner
{
public:
    explicit EngineOwner(IEngine* engine) : m_engine(engine) {}
    IEngine* GetEngineController() override { return m_engine; }

private:
    IEngine* m_engine;
};

// A WAV file of `frames` frames: sample i of channel c is fn(i, c).
juce::File WriteWav(const juce::File& file, int frames, double rate, int channels,
                    const std::function<float(int, int)>& fn);
// A constant-level WAV (level in 0..1).
juce::File WriteConstantWav(const juce::File& file, int frames, double rate, float level);

// The configuration opened, the ideas folder a fresh temporary folder, a
// real engine and a host that reports it.
class ModelTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A document as the controller makes it, bound to the host.
    std::unique_ptr<TDDocument> MakeDocument();
    // A new idea with four tracks, as the controller makes one.
    std::unique_ptr<TDDocument> NewIdea(int tracks = 4);

    juce::File IdeasFolder() const { return m_ideas.GetFolder(); }
    static juce::File CacheFolder();

    TempFolder m_ideas;
    TempFolder m_scratch;
    Engine m_engine;
    EngineOwner m_owner{&m_engine};
    ScriptedCloudSync m_cloud;
    FakeModelHost m_host;
    std::string m_previousIdeasFolder;
};
} // namespace td::test
