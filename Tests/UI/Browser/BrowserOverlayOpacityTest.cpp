// The browser's panels laid over pages (the idea properties panel over the
// tiles, the account form over the sign-in panel) never let the page show
// through: what a user sees inside them is the same whatever lies beneath.

#include "UI/Browser/AccountCreationComponent.h"
#include "UI/Browser/BrowserFixture.h"
#include "UI/Browser/IdeaPropertiesComponent.h"

#include <functional>
#include <memory>

namespace
{
using namespace td::test::ui;
using namespace td::test::browser;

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

class BrowserOverlayOpacity : public BrowserFixture
{
};

TEST_F(BrowserOverlayOpacity, PanelsShowNothingOfThePageBeneath)
{
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<juce::Component>()> make;
    };
    const Case cases[] = {
        { "properties", [] { return std::make_unique<td::IdeaPropertiesComponent>(); } },
        { "account_form", [this] { return std::make_unique<td::AccountCreationComponent>(&controller); } },
    };
    for (const auto& c : cases)
    {
        OnUi([&] {
            juce::Image pictures[2];
            const juce::Colour fills[] = { juce::Colours::white, juce::Colours::black };
            for (int i = 0; i < 2; ++i)
            {
                Beneath page(fills[i]);
                page.setSize(500, 600);
                auto panel = c.make();
                page.addAndMakeVisible(*panel);
                panel->setBounds(20, 30, 460, 540);
                // The properties panel's rounded outline leaves its outermost
                // pixel to the page.
                pictures[i] = Render(page).getClippedImage(panel->getBounds().reduced(2));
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
