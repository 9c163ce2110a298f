#pragma once

// The plug-in's window: installs the shared look-and-feel, makes the main
// window, binds it to the instance's controller (making the controller when
// the processor has none yet), starts the controller with the first window
// and, when a window is opened again on a running controller, shows the last
// page again and asks for a library sync since the last one.

#include "UI/Main/MainContentComponent.h"
#include "UI/Main/TidemarkLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace td
{
class ITDController;
}

class TidemarkPluginAudioProcessor;

class TidemarkPluginAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int kDefaultWidth = 768;
    // Used when no display is known (no screen, or a host that has none yet).
    static constexpr int kFallbackHeight = 560;

    explicit TidemarkPluginAudioProcessorEditor(TidemarkPluginAudioProcessor& processor);
    ~TidemarkPluginAudioProcessorEditor() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    td::MainContentComponent& GetMainComponent() noexcept { return *m_mainComponent; }
    td::ITDController* GetAppController() const noexcept { return m_controller; }

    // The first size of a window: the remembered one when known, else 768
    // wide and 70 % of the display's usable height; never more than the
    // display's usable area, nor less than the window's smallest size.
    // `display` may be empty (no display).
    static juce::Rectangle<int> ComputeInitialSize(juce::Rectangle<int> remembered, juce::Rectangle<int> display);

private:
    TidemarkPluginAudioProcessor& m_processor;
    // Declared before the components: they go first, the look after them.
    td::TidemarkLookAndFeelUser m_lookAndFeel;
    std::unique_ptr<td::MainContentComponent> m_mainComponent;
    td::ITDController* m_controller = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TidemarkPluginAudioProcessorEditor)
};
