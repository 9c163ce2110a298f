/*
 * Builds the picture buttons of the page-tab header and of the idea page's top bar, and lays each
 * bar out as four equal columns over a shared light gradient. MakePictureButton loads each state's
 * image from the resources by name and skips null names. The header turns clicks on its tabs into
 * listener calls, holding back the Account tab until a controller is set and has started.
 * SetDisplayMode marks the current page's tab without sending a click. The top bar's buttons
 * toggle on click, but the bar forwards nothing itself; it only shows them in mode 1.
 */
#include "UI/Main/HeaderComponent.h"

#include "Controller/ITDController.h"
#include "UI/Main/UiResources.h"

namespace td
{
std::unique_ptr<juce::DrawableButton> MakePictureButton(const juce::String& name, const char* normal,
                                                        const char* over, const char* down, const char* on,
                                                        const char* overOn)
{
    auto button = std::make_unique<juce::DrawableButton>(name, juce::DrawableButton::ImageFitted);
    auto image = [](const char* resource) {
        // A null resource name yields an empty drawable, so that state has no picture of its own.
        return resource != nullptr ? ui::GetResourceDrawable(resource) : std::unique_ptr<juce::Drawable>();
    };
    const auto normalImage = image(normal);
    const auto overImage = image(over);
    const auto downImage = image(down);
    const auto onImage = image(on);
    const auto overOnImage = image(overOn);
    // The arguments run normal, over, down, disabled, on, over-on, down-on, disabled-on. Down
    // falls back to the over picture, down-on reuses the on picture, and both disabled states get
    // none.
    button->setImages(normalImage.get(), overImage.get(), downImage != nullptr ? downImage.get() : overImage.get(),
                      nullptr, onImage.get(), overOnImage.get(), onImage.get(), nullptr);
    button->setWantsKeyboardFocus(false);
    // The on background is transparent, so a toggled button shows only its on picture.
    button->setColour(juce::DrawableButton::backgroundOnColourId, juce::Colours::transparentWhite);
    return button;
}

void PaintBarGradient(juce::Graphics& g, juce::Rectangle<float> a)
{
    juce::ColourGradient gradient(juce::Colour(244, 244, 244), a.getX(), a.getY(), juce::Colour(212, 212, 212),
                                  a.getX(), a.getBottom(), false);
    // The gradient is lightest at the top and passes 230 grey halfway. It is darkest at 0.606,
    // then lightens slightly to 212 at the bottom.
    gradient.addColour(0.5, juce::Colour(230, 230, 230));
    gradient.addColour(0.606, juce::Colour(203, 203, 203));
    g.setGradientFill(gradient);
    g.fillRect(a);
}

//==============================================================================
HeaderComponent::HeaderComponent()
{
    m_idea = MakePictureButton("Idea", "idea_view_normal_png", "idea_view_hover_png", nullptr, "idea_view_on_png",
                               "idea_view_hover_on_png");
    m_ideaSpace = MakePictureButton("IdeaSpace", "idea_space_view_normal_png", "idea_space_view_hover_png", nullptr,
                                    "idea_space_view_on_png", "idea_space_view_hover_on_png");
    m_settings = MakePictureButton("Settings", "settings_normal_png", "settings_hover_png", nullptr,
                                   "settings_on_png", "settings_hover_on_png");
    m_account = MakePictureButton("Account", "account_normal_png", "account_hover_png", nullptr, "account_on_png",
                                  "account_hover_on_png");
    for (auto* b : { m_idea.get(), m_ideaSpace.get(), m_settings.get(), m_account.get() })
    {
        addAndMakeVisible(*b);
        b->addListener(this);
    }
    // The Idea tab stays disabled until OnModelLoaded or EnableIdeaPageButton enables it.
    m_idea->setEnabled(false);
}

HeaderComponent::~HeaderComponent()
{
    // The tabs are unhooked before they are destroyed along with the component.
    for (auto* b : { m_idea.get(), m_ideaSpace.get(), m_settings.get(), m_account.get() })
        b->removeListener(this);
}

void HeaderComponent::SetDisplayMode(int mode)
{
    // Out-of-range modes leave the toggles and the layout untouched.
    if (mode < 0 || mode > 3)
        return;
    // Tab order here follows the mode numbers (IdeaSpace first), not the left-to-right layout
    // order in resized, where Idea comes first.
    juce::DrawableButton* tabs[] = { m_ideaSpace.get(), m_idea.get(), m_settings.get(), m_account.get() };
    for (int i = 0; i < 4; ++i)
        tabs[i]->setToggleState(i == mode, juce::dontSendNotification);
    // Layout is redone only when the mode actually changes.
    if (mode != m_displayMode)
    {
        m_displayMode = mode;
        resized();
    }
}

void HeaderComponent::EnableIdeaPageButton(bool enable)
{
    m_idea->setEnabled(enable);
}

void HeaderComponent::paint(juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    PaintBarGradient(g, area);
    // In the landscape layout the header shares the top row with the top
    // bar: a thin separator marks its right edge.
    if (auto* top = getTopLevelComponent(); top != nullptr && top != this && top->getWidth() > getWidth())
    {
        g.setColour(juce::Colours::black);
        // The separator is one pixel wide on the right edge, inset 5 pixels at top and bottom; its
        // height is clamped at zero for a header under 10 pixels tall.
        g.fillRect(area.getRight() - 1.0f, area.getY() + 5.0f, 1.0f, std::max(0.0f, area.getHeight() - 10.0f));
    }
}

void HeaderComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // The quarter is truncated. For w = 402, q is 100, the tabs sit at x 0, 100, 200 and 300, each
    // 100 wide, and the last 2 pixels stay unused.
    const int q = (int) (0.25f * (float) w);
    int x = 0;
    for (auto* b : { m_idea.get(), m_ideaSpace.get(), m_settings.get(), m_account.get() })
    {
        // Each tab takes a quarter, cut back to whatever width is left and never negative.
        const int bw = std::max(0, std::min(q, w - x));
        b->setBounds(x, 0, bw, h);
        x += bw;
    }
}

void HeaderComponent::buttonClicked(juce::Button* button)
{
    // Each tab is matched by pointer; a click from any other button does nothing.
    if (button == m_idea.get())
        m_listeners.callListeners([](Listener& l) { l.IdeaClicked(); });
    else if (button == m_ideaSpace.get())
        m_listeners.callListeners([](Listener& l) { l.IdeaSpaceClicked(); });
    else if (button == m_settings.get())
        m_listeners.callListeners([](Listener& l) { l.SettingsClicked(); });
    else if (button == m_account.get())
    {
        // An Account click is dropped while no controller is set or the controller has not
        // started.
        if (m_controller != nullptr && m_controller->HasControllerStarted())
            m_listeners.callListeners([](Listener& l) { l.AccountClicked(); });
    }
}

//==============================================================================
TopBarComponent::TopBarComponent()
{
    m_mixer = MakePictureButton("Mixer", "mixer_toggle_normal_png", "mixer_toggle_hover_png", nullptr,
                                "mixer_toggle_on_png", "mixer_toggle_hover_on_png");
    m_fx = MakePictureButton("FX", "effects_normal_png", "effects_hover_png", nullptr, "effects_on_png",
                             "effects_hover_on_png");
    m_metronome = MakePictureButton("MetronomeButton", "metronome_normal_png", "metronome_hover_png", nullptr,
                                    "metronome_on_png", "metronome_hover_on_png");
    m_bounce = MakePictureButton("Bounce", "export_bounce_normal_png", "export_bounce_hover_png", nullptr,
                                 "export_bounce_on_png", "export_bounce_hover_on_png");
    for (auto* b : { m_mixer.get(), m_fx.get(), m_metronome.get(), m_bounce.get() })
    {
        // Clicking flips each button's toggle state by itself; the bar registers no listener of
        // its own.
        b->setClickingTogglesState(true);
        addAndMakeVisible(*b);
    }
}

void TopBarComponent::setDisplayMode(int mode)
{
    for (auto* b : { m_mixer.get(), m_fx.get(), m_metronome.get(), m_bounce.get() })
        b->setVisible(mode == 1);
}

void TopBarComponent::paint(juce::Graphics& g)
{
    PaintBarGradient(g, getLocalBounds().toFloat());
}

void TopBarComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // Unlike the header, the last button takes the remainder: for w = 402, q is 100 and Bounce
    // gets 102.
    const int q = w / 4;
    m_mixer->setBounds(0, 0, q, h);
    m_fx->setBounds(q, 0, q, h);
    m_metronome->setBounds(2 * q, 0, q, h);
    m_bounce->setBounds(3 * q, 0, std::max(0, w - 3 * q), h);
}
} // namespace td
