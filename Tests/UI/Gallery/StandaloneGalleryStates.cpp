// Gallery states of the stand-alone program's chrome in the product's look:
// its window with the title bar ("Tidemark", the "Options" button, the
// window buttons) and the audio settings (device, rates, buffer, channels),
// shown with a device of the picture's own so that no machine's sound cards
// appear in it.

#include "Gallery/Gallery.h"
#include "UI/Main/Palette.h"
#include "UI/Main/TidemarkLookAndFeel.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>

namespace
{
// A device that never plays: it only answers what the settings show.
class PictureDevice : public juce::AudioIODevice
{
public:
    PictureDevice(const juce::String& name, const juce::String& type) : juce::AudioIODevice(name, type) {}
    ~PictureDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return { "Out 1", "Out 2" }; }
    juce::StringArray getInputChannelNames() override { return { "In 1", "In 2" }; }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0, 96000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 128, 256, 512, 1024 }; }
    int getDefaultBufferSize() override { return 256; }

    juce::String open(const juce::BigInteger& inputs, const juce::BigInteger& outputs, double rate, int block) override
    {
        m_inputs = inputs;
        m_outputs = outputs;
        m_rate = rate > 0.0 ? rate : 48000.0;
        m_block = block > 0 ? block : 256;
        m_open = true;
        return {};
    }
    void close() override { m_open = false; }
    bool isOpen() override { return m_open; }
    void start(juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return false; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return m_block; }
    double getCurrentSampleRate() override { return m_rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return m_outputs; }
    juce::BigInteger getActiveInputChannels() const override { return m_inputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    juce::BigInteger m_inputs, m_outputs;
    double m_rate = 48000.0;
    int m_block = 256;
    bool m_open = false;
};

class PictureDeviceType : public juce::AudioIODeviceType
{
public:
    PictureDeviceType() : juce::AudioIODeviceType("JACK") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool) const override { return { "system" }; }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool) const override { return device != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& output, const juce::String&) override
    {
        return new PictureDevice(output.isNotEmpty() ? output : juce::String("system"), getTypeName());
    }
};

// The audio settings as the stand-alone program shows them: the device
// selector with input and output channels, on the window background.
class AudioSettingsPicture : public juce::Component
{
public:
    AudioSettingsPicture()
    {
        m_devices.addAudioDeviceType(std::make_unique<PictureDeviceType>());
        m_devices.initialise(2, 2, nullptr, true);
        m_selector = std::make_unique<juce::AudioDeviceSelectorComponent>(m_devices, 0, 2, 0, 2, false, false, true,
                                                                          false);
        addAndMakeVisible(*m_selector);
    }
    ~AudioSettingsPicture() override
    {
        m_selector.reset();
        m_devices.closeAudioDevice();
    }
    void paint(juce::Graphics& g) override
    {
        g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
    }
    void resized() override { m_selector->setBounds(getLocalBounds().reduced(4)); }

private:
    juce::AudioDeviceManager m_devices;
    std::unique_ptr<juce::AudioDeviceSelectorComponent> m_selector;
};

// The stand-alone window's frame as JUCE's holder lays it out, with the
// title bar height the program sets: a title bar drawn by the look-and-feel
// with the minimise and close buttons, and the "Options" button at (8, 6),
// 60 wide and 8 less than the title bar high.
class StandaloneWindowPicture : public juce::DocumentWindow
{
public:
    StandaloneWindowPicture()
        : juce::DocumentWindow("Tidemark", td::kColorBackground,
                               juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false)
    {
        setUsingNativeTitleBar(false);
        setTitleBarHeight(td::TidemarkLookAndFeel::kWindowTitleBarHeight);
        setTitleBarButtonsRequired(juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);
        juce::Component::addAndMakeVisible(m_options);
        auto content = std::make_unique<juce::Label>("content", "the product's window");
        content->setJustificationType(juce::Justification::centred);
        setContentOwned(content.release(), false);
    }
    void resized() override
    {
        juce::DocumentWindow::resized();
        m_options.setBounds(8, 6, 60, getTitleBarHeight() - 8);
    }

private:
    juce::TextButton m_options { "Options" };
};

TD_GALLERY_STATE(kStandaloneWindow, "standalone_window_title_bar",
                 [] { return std::unique_ptr<juce::Component>(std::make_unique<StandaloneWindowPicture>()); },
                 { { 400, 120 }, { 768, 200 } });
TD_GALLERY_STATE(kStandaloneAudioSettings, "standalone_audio_settings",
                 [] { return std::unique_ptr<juce::Component>(std::make_unique<AudioSettingsPicture>()); },
                 { { 500, 420 } });
} // namespace
