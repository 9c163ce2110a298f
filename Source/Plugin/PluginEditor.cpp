/*
 * Builds and tears down the plug-in window. The constructor reaches the application controller
 * through the processor's plug-in controller, making that controller if the processor has none
 * yet. It binds the main component to the controller as its view. With the first window it starts
 * the controller; with a reopened one it restores the page and requests a cloud sync. The window
 * size is the remembered bounds, clamped to the primary display. The destructor unbinds the view
 * before the component is destroyed.
 */
#include "Plugin/PluginEditor.h"

#include "Controller/ITDController.h"
#include "Core/IAppConfig.h"
#include "Plugin/ControllerLink.h"
#include "Plugin/PluginProcessor.h"
#include "Plugin/PluginScreens.h"

namespace
{
// Only a ControllerLink exposes an application controller; any other plug-in controller, or null,
// yields null, and the window then runs unbound.
td::ITDController* AppControllerOf(td::IPluginController* pluginController)
{
    if (auto* link = dynamic_cast<td::ControllerLink*>(pluginController))
        return &link->GetController();
    return nullptr;
}

juce::Rectangle<int> MainDisplayArea()
{
    // Without a message manager there is no desktop to query, so an empty area is returned rather
    // than creating one.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return {};
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;
    return {};
}
} // namespace

juce::Rectangle<int> TidemarkPluginAudioProcessorEditor::ComputeInitialSize(juce::Rectangle<int> remembered,
                                                                            juce::Rectangle<int> display)
{
    int width = kDefaultWidth;
    // Example: a usable height of 1000 gives 700; an unknown display (height 0) gives
    // kFallbackHeight, 560.
    int height = display.getHeight() > 0 ? juce::roundToInt(0.7 * display.getHeight()) : kFallbackHeight;
    // Remembered bounds count only when both sides are at least 1, so an empty rectangle keeps the
    // defaults.
    if (remembered.getWidth() >= 1 && remembered.getHeight() >= 1)
    {
        width = remembered.getWidth();
        height = remembered.getHeight();
    }
    if (!display.isEmpty())
    {
        width = std::min(width, display.getWidth());
        height = std::min(height, display.getHeight());
    }
    // A size remembered from a window that could be smaller, or a very
    // small display, still opens at the smallest size the screens hold.
    width = std::max(width, td::MainContentComponent::kMinimumWidth);
    // Example: nothing remembered on a 1440x900 area gives 768x630, then each side is raised to at
    // least the main component's minimum.
    height = std::max(height, td::MainContentComponent::kMinimumHeight);
    return { 0, 0, width, height };
}

TidemarkPluginAudioProcessorEditor::TidemarkPluginAudioProcessorEditor(TidemarkPluginAudioProcessor& processor)
    : juce::AudioProcessorEditor(processor), m_processor(processor)
{
    td::InstallScreens();
    // The corner resizer is drawn for every wrapper except VST3.
    setResizable(true, processor.wrapperType != juce::AudioProcessor::wrapperType_VST3);
    setResizeLimits(td::MainContentComponent::kMinimumWidth, td::MainContentComponent::kMinimumHeight, 8192, 8192);

    auto* pluginController = m_processor.GetController();
    if (pluginController == nullptr)
        pluginController = m_processor.CreateController();
    m_controller = AppControllerOf(pluginController);
    // Taken before StartupController runs, so it tells whether this window is the one that must
    // start the controller.
    const bool firstWindow = m_controller == nullptr || !m_controller->HasControllerStarted();

    m_mainComponent = std::make_unique<td::MainContentComponent>();
    addAndMakeVisible(*m_mainComponent);
    // The stand-alone application offers the guided tutorial on its settings
    // page (the welcome panel points there); inside a host it is not offered.
    const bool tutorialHere = processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    m_mainComponent->GetSettingsPage().ShowTutorialEntry(tutorialHere);
    if (auto* welcome = m_mainComponent->GetOnboardingPanel())
        welcome->SetTutorialOfferedHere(tutorialHere);
    // The stand-alone program has no host timeline to follow.
    m_mainComponent->GetSettingsPage().ShowHostTimelineEntry(!processor.RunsOwnTransport());

    juce::Rectangle<int> remembered;
    if (m_controller != nullptr)
    {
        const int mode = m_controller->GetViewDisplayMode();
        remembered = m_controller->GetViewBounds();
        if (auto* owner = dynamic_cast<td::ControllerLink*>(pluginController))
            owner->GetController().SetView(m_mainComponent.get());
        if (firstWindow)
        {
            m_controller->StartupController();
        }
        else
        {
            juce::Uuid open;
            if (m_controller->GetIdeaUuid(open) != td::Ok || open.isNull())
            {
                // Without an open idea, a remembered display mode of 1 opens as 0; other modes are
                // kept.
                m_mainComponent->SetDisplayMode(mode == 1 ? 0 : mode);
            }
            else
            {
                m_mainComponent->SelectIdea(open, false);
                m_mainComponent->SetDisplayMode(mode);
            }
            if (auto* cloud = m_controller->GetCloudSyncController())
            {
                auto* config = td::IAppConfig::GetInstance();
                // Without a config, the sync starts from time 0.
                cloud->SyncIdeasWithCloud(juce::Uuid::null(), true, true,
                                          config != nullptr ? config->GetLastSyncTime() : 0);
            }
        }
        // Runs for both first and reopened windows, after the view is bound.
        m_mainComponent->GetIdeaSpacePage().DatabaseUpdated();
    }

    const auto size = ComputeInitialSize(remembered, MainDisplayArea());
    setSize(size.getWidth(), size.getHeight());
}

TidemarkPluginAudioProcessorEditor::~TidemarkPluginAudioProcessorEditor()
{
    // The controller is told to drop its view first, so it never keeps a pointer to the component
    // destroyed below.
    if (auto* link = dynamic_cast<td::ControllerLink*>(m_processor.GetController()))
        link->GetController().SetView(nullptr);
    else if (m_mainComponent != nullptr)
        m_mainComponent->SetController(nullptr);
    m_mainComponent.reset();
}

void TidemarkPluginAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white);
}

void TidemarkPluginAudioProcessorEditor::resized()
{
    // setResizeLimits in the constructor can resize the editor before the main component exists,
    // hence the null check.
    if (m_mainComponent != nullptr)
        m_mainComponent->setBounds(getLocalBounds());
}
