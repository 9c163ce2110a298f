// The picture gallery (see Gallery.h). Usage: td_ui_gallery [output folder]
// Writes one PNG per state and size plus an overview sheet, reads each back,
// and exits with 1 when any is missing, of the wrong size or blank.
// With --layout instead of a folder it writes no pictures: it lays every
// state out at each size and checks the layout rules of LayoutCheck.h,
// printing each broken rule and exiting with 1 when there is any. With
// --sweep it checks the same rules on the main window's screens at every
// window size the window allows (Gallery.h, TD_GALLERY_SWEEP).

#include "Gallery/Gallery.h"
#include "Gallery/LayoutCheck.h"
#include "UI/Main/MainContentComponent.h"
#include "UI/Main/Palette.h"
#include "UI/Main/TidemarkLookAndFeel.h"
#include "UI/Support/KitShowcase.h"

#include <cstdio>
#include <cstdlib>

namespace td::gallery
{
std::vector<State>& GetStates()
{
    static std::vector<State> states;
    return states;
}

bool Add(const juce::String& name, Factory make, std::vector<Size> sizes)
{
    GetStates().push_back({ name, std::move(make), std::move(sizes) });
    return true;
}

std::vector<SweepState>& GetSweepStates()
{
    static std::vector<SweepState> states;
    return states;
}

bool AddSweep(const juce::String& name, Factory make)
{
    GetSweepStates().push_back({ name, std::move(make) });
    return true;
}

std::vector<Size> SweepSizes()
{
    std::vector<Size> sizes;
    for (int h = td::MainContentComponent::kMinimumHeight; h <= 960; h += 40)
        for (int w = td::MainContentComponent::kMinimumWidth; w <= 1280; w += 40)
            sizes.push_back({ w, h });
    return sizes;
}

namespace
{
class Frame : public juce::Component
{
public:
    Frame(std::unique_ptr<juce::Component> widget, int margin) : m_widget(std::move(widget)), m_margin(margin)
    {
        addAndMakeVisible(*m_widget);
    }
    void paint(juce::Graphics& g) override { g.fillAll(td::kColorBackground); }
    void resized() override { m_widget->setBounds(getLocalBounds().reduced(m_margin)); }

private:
    std::unique_ptr<juce::Component> m_widget;
    int m_margin;
};
} // namespace

std::unique_ptr<juce::Component> Framed(std::unique_ptr<juce::Component> widget, int margin)
{
    return std::make_unique<Frame>(std::move(widget), margin);
}

void ShowHover(juce::Button& button)
{
    button.setState(juce::Button::buttonOver);
}

void ShowPressed(juce::Button& button)
{
    button.setState(juce::Button::buttonDown);
}
} // namespace td::gallery

namespace
{
bool WritePng(const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream(image, out);
}

// Not blank: the picture has more than one colour.
bool HasContent(const juce::Image& image)
{
    const auto first = image.getPixelAt(0, 0).getARGB();
    int differing = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getARGB() != first && ++differing >= 8)
                return true;
    return false;
}

struct Rendered
{
    juce::String label;
    juce::Image image;
};

juce::Image MakeOverview(const std::vector<Rendered>& pictures)
{
    const int sheetWidth = 1600;
    const int gap = 10;
    const int labelHeight = 16;
    // First pass: place the thumbnails (at most 400 wide) in rows.
    struct Placed
    {
        const Rendered* picture;
        juce::Rectangle<int> box;
    };
    std::vector<Placed> placed;
    int x = gap;
    int y = gap;
    int rowHeight = 0;
    for (const auto& picture : pictures)
    {
        const double scale = std::min(1.0, 400.0 / (double) picture.image.getWidth());
        const int w = juce::roundToInt(picture.image.getWidth() * scale);
        const int h = juce::roundToInt(picture.image.getHeight() * scale);
        if (x + w + gap > sheetWidth && x > gap)
        {
            x = gap;
            y += rowHeight + labelHeight + gap;
            rowHeight = 0;
        }
        placed.push_back({ &picture, { x, y + labelHeight, w, h } });
        x += std::max(w, 120) + gap;
        rowHeight = std::max(rowHeight, h);
    }
    const int sheetHeight = y + rowHeight + labelHeight + gap;
    juce::Image sheet(juce::Image::RGB, sheetWidth, sheetHeight, true);
    juce::Graphics g(sheet);
    g.fillAll(juce::Colour(40, 40, 40));
    g.setFont(12.0f);
    for (const auto& p : placed)
    {
        g.setColour(juce::Colours::white);
        g.drawText(p.picture->label, p.box.getX(), p.box.getY() - labelHeight, 400, labelHeight,
                   juce::Justification::centredLeft);
        g.drawImage(p.picture->image, p.box.toFloat());
    }
    return sheet;
}
} // namespace

namespace
{
// What the screens store (settings, the library, icon caches) goes to a
// home folder of the gallery's own, removed at exit, never the user's.
void UseSandboxHome()
{
    // The path is kept as plain bytes: the clean-up at exit runs after
    // static objects may have gone.
    static char path[2048] = {};
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("td_gallery_home_" + juce::Uuid().toString());
    folder.getChildFile("config").createDirectory();
    folder.getChildFile("Documents").createDirectory();
    ::setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
    ::setenv("XDG_CONFIG_HOME", folder.getChildFile("config").getFullPathName().toRawUTF8(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", folder.getChildFile("Documents").getFullPathName().toRawUTF8(), 1);
    folder.getFullPathName().copyToUTF8(path, sizeof(path));
    std::atexit([] { juce::File(juce::String::fromUTF8(path)).deleteRecursively(); });
}
} // namespace

void InternWindowManagerAtoms();

int main(int argc, char** argv)
{
    UseSandboxHome();
    // Message boxes are windows of their own even when the gallery shows
    // them inside a picture; without a window manager their window needs
    // these atoms to exist.
    InternWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI init;
    if (argc > 1 && juce::String(argv[1]) == "--sweep")
    {
        // Each screen once, resized through every size the window allows.
        const auto sizes = td::gallery::SweepSizes();
        int broken = 0, checked = 0, brokenSizes = 0;
        td::TidemarkLookAndFeelUser look;
        // An optional second argument picks the screens whose names hold it.
        const juce::String only = argc > 2 ? juce::String(argv[2]) : juce::String();
        for (const auto& state : td::gallery::GetSweepStates())
        {
            if (only.isNotEmpty() && !state.name.contains(only))
                continue;
            auto component = state.make();
            int stateBroken = 0;
            for (const auto& size : sizes)
            {
                component->setBounds(0, 0, size.width, size.height);
                td::test::ui::FinishAnimations(*component);
                int here = 0;
                for (const auto& problem : td::gallery::CheckLayout(*component))
                {
                    std::printf("%s_%dx%d: %s\n", state.name.toRawUTF8(), size.width, size.height, problem.c_str());
                    ++here;
                }
                broken += here;
                stateBroken += here == 0 ? 0 : 1;
                ++checked;
            }
            brokenSizes += stateBroken;
            std::printf("%s: broken at %d of %d sizes\n", state.name.toRawUTF8(), stateBroken, (int) sizes.size());
        }
        std::printf("%d layouts checked, %d broken, %d broken layout rules\n", checked, brokenSizes, broken);
        return checked > 0 && broken == 0 ? 0 : 1;
    }
    if (argc > 1 && juce::String(argv[1]) == "--layout")
    {
        int broken = 0, checked = 0;
        td::TidemarkLookAndFeelUser look;
        for (const auto& state : td::gallery::GetStates())
            for (const auto& size : state.sizes)
            {
                const auto name = state.name + "_" + juce::String(size.width) + "x" + juce::String(size.height);
                auto component = state.make();
                component->setBounds(0, 0, size.width, size.height);
                td::test::ui::FinishAnimations(*component);
                for (const auto& problem : td::gallery::CheckLayout(*component))
                {
                    std::printf("%s: %s\n", name.toRawUTF8(), problem.c_str());
                    ++broken;
                }
                ++checked;
            }
        std::printf("%d pictures laid out, %d broken layout rules\n", checked, broken);
        return checked > 0 && broken == 0 ? 0 : 1;
    }
    const juce::File out = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile(argv[1])
                                    : juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                                          .getParentDirectory()
                                          .getChildFile("gallery");
    if (!out.createDirectory())
    {
        std::fprintf(stderr, "cannot create %s\n", out.getFullPathName().toRawUTF8());
        return 1;
    }
    int failures = 0;
    std::vector<Rendered> pictures;
    {
        td::TidemarkLookAndFeelUser look;
        for (const auto& state : td::gallery::GetStates())
        {
            for (const auto& size : state.sizes)
            {
                const auto name = state.name + "_" + juce::String(size.width) + "x" + juce::String(size.height);
                auto component = state.make();
                component->setBounds(0, 0, size.width, size.height);
                td::test::ui::FinishAnimations(*component);
                juce::Image image(juce::Image::ARGB, size.width, size.height, true);
                {
                    juce::Graphics g(image);
                    component->paintEntireComponent(g, true);
                }
                component.reset();
                const auto file = out.getChildFile(name + ".png");
                const bool written = WritePng(image, file);
                const auto back = juce::ImageFileFormat::loadFrom(file);
                const bool ok = written && back.isValid() && back.getWidth() == size.width
                                && back.getHeight() == size.height && HasContent(back);
                if (!ok)
                {
                    std::fprintf(stderr, "FAILED %s (written %d, blank or wrong size)\n", name.toRawUTF8(),
                                 (int) written);
                    ++failures;
                }
                pictures.push_back({ name, image });
            }
        }
    }
    if (pictures.empty())
    {
        std::fprintf(stderr, "no gallery states\n");
        return 1;
    }
    if (!WritePng(MakeOverview(pictures), out.getChildFile("00_overview.png")))
        ++failures;
    std::printf("%d pictures in %s, %d failed\n", (int) pictures.size(), out.getFullPathName().toRawUTF8(),
                failures);
    return failures == 0 ? 0 : 1;
}
