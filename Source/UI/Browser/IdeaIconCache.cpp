/*
 * Decodes each bundled idea icon once into an image cache keyed by file name, and builds a picker
 * panel of image buttons from it. The cache constructor walks the icon table, and GetIcon and
 * GetAllIcons both go through the shared instance from Get(), handing out pointers into its icon
 * storage rather than copies. The picker makes one button per cached icon, named by its file name,
 * lays them out in 52-pixel cells and reports a clicked button's name to its listeners.
 */
#include "UI/Browser/IdeaIconCache.h"

#include "UI/Main/Palette.h"
#include "UI/Main/UiResources.h"

#include <algorithm>

namespace td
{
const std::vector<std::pair<std::string, std::string>>& IdeaIconCache::GetIconTable()
{
    // Each entry pairs the name an idea stores with the resource that holds its image; the file
    // names become the cache's keys.
    static const std::vector<std::pair<std::string, std::string>> table {
        { "01-music.png", "music_png" },           { "02-sun.png", "suno_png" },
        { "03-bolt.png", "bolt_png" },             { "04-snowflake-o.png", "snowflakeo_png" },
        { "05-beer.png", "beer_png" },             { "06-glass.png", "glass_png" },
        { "07-coffee.png", "coffee_png" },         { "08-gift.png", "gift_png" },
        { "09-smile-o.png", "smileo_png" },        { "10-meh-o.png", "meho_png" },
        { "11-frown-o.png", "frowno_png" },        { "12-heart.png", "heart_png" },
        { "13-thumbs-up.png", "thumbsup_png" },    { "14-hand-peace-o.png", "handpeaceo_png" },
        { "15-hand-spock-o.png", "handspocko_png" }, { "16-diamond.png", "diamond_png" }
    };
    return table;
}

IdeaIconCache::IdeaIconCache()
{
    for (const auto& [fileName, resource] : GetIconTable())
    {
        int size = 0;
        // The lookup fills in size; a missing resource comes back as null data and also stores a
        // null image.
        const char* data = ui::GetResourceData(resource.c_str(), size);
        // A resource that does not decode leaves a null image under its name.
        m_icons[fileName] = data != nullptr ? juce::ImageFileFormat::loadFrom(data, (size_t) size) : juce::Image();
    }
}

juce::Image* IdeaIconCache::GetIcon(std::string name)
{
    auto& icons = Get().m_icons;
    // An empty or unknown name falls back to the default icon; null comes back only when the
    // default itself is not in the cache.
    if (name.empty())
        name = kDefaultIcon;
    auto it = icons.find(name);
    if (it == icons.end())
        it = icons.find(kDefaultIcon);
    return it != icons.end() ? &it->second : nullptr;
}

std::vector<std::pair<std::string, juce::Image*>> IdeaIconCache::GetAllIcons()
{
    std::vector<std::pair<std::string, juce::Image*>> all;
    for (auto& [name, image] : Get().m_icons)
        all.emplace_back(name, &image);
    return all;
}

IdeaIconPicker::IdeaIconPicker()
{
    setOpaque(true); // it paints its whole box over the panel's controls
    const auto icons = IdeaIconCache::GetAllIcons();
    for (const auto& [name, image] : icons)
    {
        auto button = std::make_unique<juce::ImageButton>(juce::String());
        // Both the ID and the name carry the icon's file name, and buttonClicked reports the name.
        button->setComponentID(juce::String::fromUTF8(name.c_str()));
        button->setName(juce::String::fromUTF8(name.c_str()));
        // Images rescale with the button, keep their proportions and take the normal, hover and
        // down overlay colours; the 0 alpha threshold makes every pixel clickable.
        button->setImages(false, true, true, *image, 1.0f, kColorBtnNormal, *image, 1.0f, kColorBtnHover, *image, 1.0f,
                          kColorBtnDown, 0.0f);
        addAndMakeVisible(*button);
        button->addListener(this);
        m_buttons.push_back(std::move(button));
    }
    if (!icons.empty())
    {
        // With the table's 16 icons, 4 rows give 4 x 50 + 2 x 4 + 2 = 210, a 210 by 210 box;
        // std::max keeps one row's height when fewer than four icons load.
        const int rows = (int) icons.size() / 4;
        setSize(210, std::max(1, rows) * 50 + 2 * rows + 2);
    }
}

IdeaIconPicker::~IdeaIconPicker()
{
    for (auto& button : m_buttons)
        button->removeListener(this);
}

void IdeaIconPicker::addListener(Listener* listener)
{
    // Null and already registered listeners are ignored, so each is called once per click.
    if (listener != nullptr && std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void IdeaIconPicker::removeListener(Listener* listener)
{
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

juce::ImageButton* IdeaIconPicker::GetButton(int index) const
{
    // An out-of-range index gives null.
    return index >= 0 && index < (int) m_buttons.size() ? m_buttons[(size_t) index].get() : nullptr;
}

void IdeaIconPicker::buttonClicked(juce::Button* button)
{
    // Clicks from buttons this picker does not own are ignored.
    const bool ours = std::any_of(m_buttons.begin(), m_buttons.end(), [button](const auto& b) { return b.get() == button; });
    if (!ours)
        return;
    const std::string name = button->getName().toStdString();
    const auto listeners = m_listeners; // a listener may close (delete) the picker's owner state
    // The listener added last is called first.
    for (auto it = listeners.rbegin(); it != listeners.rend(); ++it)
        (*it)->IconClicked(name);
}

void IdeaIconPicker::paint(juce::Graphics& g)
{
    // Opaque: the picker sits over the panel's own controls.
    g.fillAll(kColorBackground);
    g.fillAll(kColorWindowBackground);
    g.setColour(juce::Colour(16, 144, 207));
    g.drawRect(getLocalBounds(), 1);
}

void IdeaIconPicker::resized()
{
    const auto bounds = getLocalBounds();
    int x = 2, y = 2;
    for (auto& button : m_buttons)
    {
        // With the 2-pixel margin and 52-pixel pitch, a 210-wide picker puts buttons at x = 2, 54,
        // 106 and 158, and the fifth (262 > 210) wraps to the next row.
        if (x + 52 > bounds.getRight())
        {
            x = 2;
            y += 52;
        }
        button->setBounds(x, y, 50, 50);
        x += 52;
    }
}
} // namespace td
