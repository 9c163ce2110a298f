// Gallery sheets of the compiled-in images, so a person can look at every
// one of them: the button images (on the window background, as drawn) and
// the idea icons (white masks, shown in an idea colour).

#include "BinaryData.h"
#include "Gallery/Gallery.h"
#include "UI/Main/Palette.h"
#include "UI/Main/UiResources.h"

namespace
{
// Builds a gallery sheet from the compiled-in PNG resources. The constructor keeps the names
// ending in "_png" and splits them by a fixed icon list: one sheet keeps only those icons and the
// other keeps everything else. It then sorts the kept names. paint lays the names out in a grid of
// 84-pixel cells and draws each image with its name, minus "_png", underneath. Icons are drawn as
// masks filled with one colour, and the other images are drawn as they are.
class ImageSheet : public juce::Component
{
public:
    explicit ImageSheet(bool ideaIcons) : m_ideaIcons(ideaIcons)
    {
        for (int i = 0; i < TDResources::namedResourceListSize; ++i)
        {
            const juce::String name(TDResources::namedResourceList[i]);
            if (!name.endsWith("_png"))
                continue;
            const bool isIcon = IsIdeaIcon(name);
            if (isIcon == m_ideaIcons)
                m_names.add(name);
        }
        // Sorting ignores case, so cell positions follow the names alphabetically rather than the
        // order of the resource list.
        m_names.sort(true);
    }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(td::kColorBackground);
        const int cell = 84;
        // Columns are whole cells that fit the width, with at least one: 1008 / 84 gives 12, and a
        // width under 84 still gives 1.
        const int columns = std::max(1, getWidth() / cell);
        g.setFont(9.0f);
        for (int i = 0; i < m_names.size(); ++i)
        {
            // Rows are 88 pixels high, 4 more than a column is wide, to make room for the label.
            // For example, with 12 columns, i = 13 lands at (84, 88).
            juce::Rectangle<int> box((i % columns) * cell, (i / columns) * (cell + 4), cell, cell + 4);
            const auto image = td::ui::GetResourceImage(m_names[i].toRawUTF8());
            // In a box 88 pixels high, the image takes y from 4 to 70 and is 64 pixels wide. The
            // label takes the bottom 16 pixels, from 72 to 88, so the two never overlap.
            const auto imageArea = box.reduced(10, 4).withTrimmedBottom(14).toFloat();
            if (m_ideaIcons)
            {
                g.setColour(juce::Colour(242, 148, 58));
                // Passing true fills the image's alpha with the current colour, so each icon is
                // painted in that one colour.
                g.drawImageWithin(image, imageArea.getSmallestIntegerContainer().getX(),
                                  imageArea.getSmallestIntegerContainer().getY(), (int) imageArea.getWidth(),
                                  (int) imageArea.getHeight(), juce::RectanglePlacement::centred, true);
            }
            else
            {
                g.drawImage(image, imageArea, juce::RectanglePlacement::centred);
            }
            g.setColour(juce::Colours::white.withAlpha(0.8f));
            // Dropping 4 characters removes "_png". A minimum horizontal scale of 0.6 lets long
            // names squeeze onto their single line.
            g.drawFittedText(m_names[i].dropLastCharacters(4), box.removeFromBottom(16), juce::Justification::centred,
                             1, 0.6f);
        }
    }

private:
    static bool IsIdeaIcon(const juce::String& name)
    {
        static const juce::StringArray icons { "music_png",     "suno_png",      "bolt_png",       "snowflakeo_png",
                                               "beer_png",      "glass_png",     "coffee_png",     "gift_png",
                                               "smileo_png",    "meho_png",      "frowno_png",     "heart_png",
                                               "thumbsup_png",  "handpeaceo_png", "handspocko_png", "diamond_png" };
        // Names match exactly, suffix included.
        return icons.contains(name);
    }

    bool m_ideaIcons;
    juce::StringArray m_names;
};
} // namespace

TD_GALLERY_STATE(kImageSheet, "resources_images", [] { return std::make_unique<ImageSheet>(false); }, { { 1008, 880 } });
// At 672 wide the sheet has 8 columns, so 16 icons fill 2 rows of 88, which is 176 pixels and fits
// in 180.
TD_GALLERY_STATE(kIconSheet, "resources_idea_icons", [] { return std::make_unique<ImageSheet>(true); }, { { 672, 180 } });
