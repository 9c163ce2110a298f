// Panels laid over a page never let the page show through: what a user sees
// inside a panel is the same whatever lies beneath it, so no button, title
// or waveform of the page beneath can be read as a ghost through the panel.

#include "Support/UiTestSupport.h"
#include "UI/IdeaView/BounceComponent.h"
#include "UI/Main/InfoPages.h"
#include "UI/Main/Palette.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
using namespace td::test::ui;

// A page beneath: a plain fill with bright stripes, like text and buttons.
class Beneath : public juce::Component
{
public:
    explicit Beneath(juce::Colour fill) : m_fill(fill) {}
    void paint(juce::Graphics& g) override
    {
        g.fillAll(m_fill);
        g.setColour(m_fill.contrasting(1.0f));
        for (int y = 0; y < getHeight(); y += 9)
            g.fillRect(0, y, getWidth(), 3);
    }

private:
    juce::Colour m_fill;
};

class OverlayOpacity : public UiTest
{
};

TEST_F(OverlayOpacity, PanelsShowNothingOfThePageBeneath)
{
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<juce::Component>()> make;
    };
    const Case cases[] = {
        { "about", [] { return std::make_unique<td::AboutComponent>(); } },
        { "privacy", [] { return std::make_unique<td::PrivacyComponent>(); } },
        { "terms", [] { return std::make_unique<td::TermsAndConditionsComponent>(); } },
        { "bounce", [] { return std::make_unique<td::BounceComponent>(); } },
    };
    for (const auto& c : cases)
    {
        OnUi([&] {
            juce::Image pictures[2];
            const juce::Colour fills[] = { juce::Colours::white, juce::Colours::black };
            for (int i = 0; i < 2; ++i)
            {
                Beneath page(fills[i]);
                page.setSize(400, 500);
                auto panel = c.make();
                page.addAndMakeVisible(*panel);
                panel->setBounds(20, 30, 360, 440);
                pictures[i] = Render(page).getClippedImage(panel->getBounds());
                if (i == 0)
                    WritePng(pictures[i], juce::String("overlay_over_page_") + c.name);
            }
            int differing = 0;
            for (int y = 0; y < pictures[0].getHeight(); ++y)
                for (int x = 0; x < pictures[0].getWidth(); ++x)
                    differing += pictures[0].getPixelAt(x, y) != pictures[1].getPixelAt(x, y) ? 1 : 0;
            EXPECT_EQ(differing, 0) << c.name;
        });
    }
}
} // namespace
