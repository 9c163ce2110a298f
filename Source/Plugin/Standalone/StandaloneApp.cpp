// The stand-alone program: JUCE's plug-in holder and window around the same
// processor the hosts load, as an application of the product's own.
//
// - The window is titled "Tidemark" and drawn in the product's look.
// - The program records from its input: JUCE's holder would mute the input
//   ("to avoid feedback loop") and show a banner about it. Here the input
//   always reaches the processor; what of it reaches the speakers is decided
//   by the product's own "Listen To Input" switch, which is off by default,
//   so there is no feedback loop by default either.
// - The audio settings dialog (device, rates, buffer, channels) stays, in
//   the product's look, without the mute switch.
// - The "Options" menu offers the audio settings only (OptionsMenu.h): the
//   holder's state files and its reset mean nothing to a musician, since the
//   open idea and the window are kept in the settings file anyway.
// - The program's JACK client is called "Tidemark" (the build defines
//   JUCE_JACK_CLIENT_NAME): that is the name the patchbay shows.
// - Settings stay in the file earlier versions used
//   (~/.config/TidemarkPlugin.settings): the device choice survives.

// The look's header comes first: JUCE's module header below defines the
// macro Component as juce::Component, which breaks a later juce::Component.
#include "UI/Main/TidemarkLookAndFeel.h"

#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "Engine/ITransport.h"
#include "Plugin/PluginProcessor.h"
#include "Plugin/Standalone/OptionsMenu.h"
#include "Plugin/Standalone/UiMap.h"
#include "UI/Main/Palette.h"

#include <memory>

namespace
{
// The window's title and the application's name.
constexpr const char* kProgramName = "Tidemark";
// The settings file's name (without its suffix), as earlier versions kept it.
constexpr const char* kSettingsName = JucePlugin_Name;

// JUCE's window with the product's "Options" menu in place of the holder's.
class TidemarkStandaloneWindow : public juce::StandaloneFilterWindow
{
public:
    using juce::StandaloneFilterWindow::StandaloneFilterWindow;

private:
    void buttonClicked(juce::Button* button) override
    {
        // (JUCE's module header defines Component as a macro: the base's
        // nested name is used as it is.)
        SafePointer<TidemarkStandaloneWindow> self(this);
        td::MakeStandaloneOptionsMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(button),
                                                      [self](int result) {
                                                          if (self == nullptr)
                                                              return;
                                                          auto* holder = self->getPluginHolder();
                                                          if (holder != nullptr && result == td::kStandaloneAudioSettings)
                                                              holder->showAudioSettingsDialog();
                                                      });
    }
};

class TidemarkStandaloneApp : public juce::JUCEApplication
{
public:
    TidemarkStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = kSettingsName;
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        m_properties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override { return kProgramName; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        auto* settings = m_properties.getUserSettings();
        // The holder reads this when it opens the device: the input is never
        // muted (an input muted by an earlier version's setting would make
        // every take silent).
        settings->setValue("shouldMuteInput", false);

        // The holder's audio settings dialog is titled in the framework's
        // words; the menu item that opens it names it in the product's.
        juce::LocalisedStrings::setCurrentMappings(
            new juce::LocalisedStrings("\"Audio/MIDI Settings\" = \"Audio Settings\"\n", false));

        m_window = std::make_unique<TidemarkStandaloneWindow>(kProgramName, td::kColorBackground, settings, false);
        // JUCE's holder puts its "Options" button into the title bar, 8 less
        // than the bar high: a taller bar lets its word read well.
        m_window->setTitleBarHeight(td::TidemarkLookAndFeel::kWindowTitleBarHeight);
        if (auto* holder = m_window->getPluginHolder())
        {
            holder->getMuteInputValue().setValue(false);
            // Hides the dialog's mute switch: "Listen To Input" decides.
            holder->processorHasPotentialFeedbackLoop = false;
        }
        m_window->setVisible(true);

        // Tests drive the real window: with TIDEMARK_UI_MAP set, the screen
        // positions of the named controls are written to that file.
        const auto mapPath = juce::SystemStats::getEnvironmentVariable("TIDEMARK_UI_MAP", {});
        if (mapPath.isNotEmpty() && juce::File::isAbsolutePath(mapPath))
            m_uiMap = std::make_unique<td::UiMapWriter>(juce::File(mapPath), [this] { return DescribeTransport(); });
    }

    void shutdown() override
    {
        m_uiMap.reset();
        m_window.reset();
        m_properties.saveIfNeeded();
        juce::LocalisedStrings::setCurrentMappings(nullptr);
    }

    void systemRequestedQuit() override
    {
        if (m_window != nullptr)
            if (auto* holder = m_window->getPluginHolder())
                holder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay(100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
            return;
        }
        quit();
    }

private:
    // The idea's transport for the map: its position in samples (as text)
    // and whether it runs (as the "on" column).
    juce::String DescribeTransport() const
    {
        auto* holder = m_window != nullptr ? m_window->getPluginHolder() : nullptr;
        auto* processor = holder != nullptr ? dynamic_cast<TidemarkPluginAudioProcessor*>(holder->processor.get())
                                            : nullptr;
        auto* controller = processor != nullptr ? processor->GetController() : nullptr;
        auto* engine = controller != nullptr ? controller->GetEngine() : nullptr;
        auto* transport = engine != nullptr ? engine->GetTransport() : nullptr;
        if (transport == nullptr)
            return {};
        long long position = 0;
        transport->GetPosition(&position);
        return "Transport\tposition\t" + juce::String(position) + "\t0\t0\t0\t0\t"
               + juce::String(transport->IsRunning() ? 1 : 0) + "\t1\n";
    }

    juce::ApplicationProperties m_properties;
    std::unique_ptr<TidemarkStandaloneWindow> m_window;
    std::unique_ptr<td::UiMapWriter> m_uiMap;
};
} // namespace

JUCE_CREATE_APPLICATION_DEFINE(TidemarkStandaloneApp)
