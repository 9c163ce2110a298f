#pragma once

// The 16 built-in idea icons (white masks drawn in the idea colour), decoded
// once per process, and the 4 x 4 grid from which the properties panel lets
// the user choose one.

#include "Core/Singleton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace td
{
class IdeaIconCache : private Singleton<IdeaIconCache>
{
public:
    static constexpr const char* kDefaultIcon = "01-music.png";

    // The process-wide cache, built on first use.
    static IdeaIconCache& Get() { return Instance(); }

    // The image of an icon file name; the default icon for an empty name or
    // one outside the set (names compare exactly). Valid for the process.
    static juce::Image* GetIcon(std::string name);
    // (file name, image) of every icon, in name order.
    static std::vector<std::pair<std::string, juce::Image*>> GetAllIcons();

    // The icon file names with their resource names, in order.
    static const std::vector<std::pair<std::string, std::string>>& GetIconTable();

    IdeaIconCache();

private:
    friend class Singleton<IdeaIconCache>;
    std::map<std::string, juce::Image> m_icons;
};

class IdeaIconPicker : public juce::Component, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual void IconClicked(const std::string& iconFileName) = 0;

    protected:
        ~Listener() = default;
    };

    IdeaIconPicker();
    ~IdeaIconPicker() override;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    int GetNumButtons() const noexcept { return (int) m_buttons.size(); }
    juce::ImageButton* GetButton(int index) const;

    void buttonClicked(juce::Button*) override;
    void paint(juce::Graphics&) override;
    void resized() override;

private:
    std::vector<std::unique_ptr<juce::ImageButton>> m_buttons;
    std::vector<Listener*> m_listeners;
};
} // namespace td
