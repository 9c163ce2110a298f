// Makes every interface image of Resources/images from vector motifs: one
// motif per button, tinted once per state from the interface palette. The
// motifs are glyphs of the Font Awesome 4.7 icon font (SIL OFL 1.1, Debian
// package fonts-font-awesome) or paths drawn here (knob frames). The output
// is the same on every run; the PNGs are committed, so the build never needs
// this program.
//
//   td_resource_generator <output folder> [path of fontawesome-webfont.ttf]

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <vector>

namespace
{
// The button states and their palette colours.
struct State
{
    // Appended after an underscore to the button's name, so a state gives files such as
    // "<name>_hover.png".
    const char* suffix;
    // The single colour the whole glyph is filled with in this state.
    juce::Colour colour;
};

const State kNormal { "normal", juce::Colour(0, 187, 204) };
const State kHover { "hover", juce::Colour(148, 210, 216) };
const State kDown { "down", juce::Colour(204, 204, 204) };
const State kOn { "on", juce::Colour(239, 6, 0) };
const State kHoverOn { "hover_on", juce::Colour(255, 78, 70) };

// Each set lists the states one kind of button draws; StatefulIcon writes one PNG per entry, so a
// press button gets three files and a toggle five.
const std::vector<State> kPress { kNormal, kHover, kDown };
const std::vector<State> kToggle { kNormal, kHover, kDown, kOn, kHoverOn };
const std::vector<State> kTab { kNormal, kHover, kOn, kHoverOn };
const std::vector<State> kSelect { kNormal, kHover, kOn };

// Used only by Badge, at 85% opacity, behind its glyph.
const juce::Colour kBackground(0, 30, 35);

class Generator
{
public:
    // Both are kept for the object's lifetime; the typeface pointer is reference counted, so the
    // generator shares the font main loaded.
    Generator(juce::File outFolder, juce::Typeface::Ptr iconFont)
        : m_out(std::move(outFolder)), m_iconFont(std::move(iconFont))
    {
    }

    // Lays the single character out as one line of text at the origin, so its path sits around the
    // baseline; the height of 100 only sets a starting scale, which Fit replaces.
    juce::Path Glyph(juce::juce_wchar codepoint) const
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText(juce::Font(m_iconFont).withHeight(100.0f), juce::String::charToString(codepoint), 0.0f,
                             0.0f);
        juce::Path path;
        glyphs.createPath(path);
        return path;
    }

    // The flip of x comes before the fit, so the mirrored path's negative x range is moved back
    // into the area. The fit keeps proportions and centres the shape: a wide glyph in a 92 x 92
    // box fills its width and leaves equal margins above and below.
    static juce::Path Fit(juce::Path path, juce::Rectangle<float> area, bool mirror = false)
    {
        if (mirror)
            path.applyTransform(juce::AffineTransform::scale(-1.0f, 1.0f));
        path.applyTransform(path.getTransformToScaleToFit(area, true));
        return path;
    }

    // Reports a failure on stderr and returns false instead of stopping, so one bad file does not
    // prevent the others.
    bool Write(const juce::String& name, const juce::Image& image) const
    {
        const auto file = m_out.getChildFile(name + ".png");
        // FileOutputStream writes at the end of an existing file, so the old image is deleted
        // first; otherwise a smaller new PNG would be followed by the tail of the old one.
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat png;
        const bool ok = out.openedOk() && png.writeImageToStream(image, out);
        if (!ok)
            std::fprintf(stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        return ok;
    }

    // A glyph tinted in each state: <name>_<state>.png, 128 x 128.
    bool StatefulIcon(const juce::String& name, juce::juce_wchar codepoint, const std::vector<State>& states,
                      bool mirror = false) const
    {
        // Write comes before "&& ok", so every state is still written after an earlier failure,
        // and the result is false if any write failed; main chains its calls the same way.
        bool ok = true;
        for (const auto& state : states)
        {
            // Cleared to transparent, so only the glyph is opaque.
            juce::Image image(juce::Image::ARGB, 128, 128, true);
            juce::Graphics g(image);
            g.setColour(state.colour);
            // The box from 18 to 110 leaves an 18 pixel margin on every side of the 128 pixel
            // image (128 - 110 = 18).
            g.fillPath(Fit(Glyph(codepoint), { 18.0f, 18.0f, 92.0f, 92.0f }, mirror));
            ok = Write(name + "_" + state.suffix, image) && ok;
        }
        return ok;
    }

    // A white glyph on transparency (drawn later through its alpha channel).
    bool MaskIcon(const juce::String& name, juce::juce_wchar codepoint, int width) const
    {
        // The height is always 128; the width comes from the caller, 128 or 144 in main.
        juce::Image image(juce::Image::ARGB, width, 128, true);
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        // reduced(8) leaves an 8 pixel margin: a 112 x 112 box for width 128, or 128 x 112 for
        // width 144.
        g.fillPath(Fit(Glyph(codepoint), juce::Rectangle<float>(0.0f, 0.0f, (float) width, 128.0f).reduced(8.0f)));
        return Write(name, image);
    }

    // A small glyph on a dark round backdrop, e.g. the tiles' badges.
    bool Badge(const juce::String& name, juce::juce_wchar codepoint, int side, float fill) const
    {
        juce::Image image(juce::Image::ARGB, side, side, true);
        juce::Graphics g(image);
        const auto bounds = juce::Rectangle<float>(0.0f, 0.0f, (float) side, (float) side);
        g.setColour(kBackground.withAlpha(0.85f));
        // The backdrop is inset by 1 pixel and the 1 pixel ring by 1.5, so the ring's outer edge
        // meets the backdrop's edge.
        g.fillEllipse(bounds.reduced(1.0f));
        g.setColour(juce::Colour(0, 187, 204));
        g.drawEllipse(bounds.reduced(1.5f), 1.0f);
        // The glyph keeps the cyan set for the ring. Its box is a centred square of side * fill:
        // 22 pixels for the 40 pixel badges (a 9 pixel margin), 20 of 44 for "info" (12 pixels).
        g.fillPath(Fit(Glyph(codepoint), bounds.withSizeKeepingCentre(side * fill, side * fill)));
        return Write(name, image);
    }

    // Writes sync_normal, sync_hover and sync_on, each 110 pixels square; the "on" image is tinted
    // with the down state's grey rather than kOn's red.
    bool SyncIcons() const
    {
        bool ok = true;
        const std::vector<State> states { kNormal, kHover, { "on", kDown.colour } };
        for (const auto& state : states)
        {
            juce::Image image(juce::Image::ARGB, 110, 110, true);
            juce::Graphics g(image);
            g.setColour(state.colour);
            // Centred on the middle so that it turns in place.
            g.fillPath(Fit(Glyph(0xf021), { 15.0f, 15.0f, 80.0f, 80.0f }));
            ok = Write(juce::String("sync_") + state.suffix, image) && ok;
        }
        return ok;
    }

    // A dark knob face inside a cyan ring; the bipolar frame adds ticks at
    // the top and at both ends of the knob's travel (1.28 pi to 2.72 pi).
    bool KnobFrame(const juce::String& name, bool bipolar) const
    {
        // Every radius is measured from the centre (85, 85) of the 170 pixel image; the outer ring
        // at 75 with a 2 pixel stroke reaches 76, leaving a 9 pixel margin.
        juce::Image image(juce::Image::ARGB, 170, 170, true);
        juce::Graphics g(image);
        const juce::Point<float> centre(85.0f, 85.0f);
        // The bounds of a circle of that radius: a square of side 2 * radius, centred on the knob.
        const auto circle = [&](float radius) {
            return juce::Rectangle<float>(2.0f * radius, 2.0f * radius).withCentre(centre);
        };
        // Runs from a lighter colour at (60, 50), upper left, to near black at (110, 130), lower
        // right.
        juce::ColourGradient face(juce::Colour(34, 44, 47), 60.0f, 50.0f, juce::Colour(6, 10, 11), 110.0f, 130.0f,
                                  false);
        g.setGradientFill(face);
        g.fillEllipse(circle(54.0f));
        // Drawn in order: the face, its dark rim, the translucent 6 pixel halo at 72, then the two
        // solid cyan rings at 75 and 68 on top of the halo.
        g.setColour(juce::Colour(0, 0, 0).withAlpha(0.6f));
        g.drawEllipse(circle(54.0f), 2.0f);
        g.setColour(juce::Colour(0, 187, 204).withAlpha(0.35f));
        g.drawEllipse(circle(72.0f), 6.0f);
        g.setColour(juce::Colour(0, 187, 204));
        g.drawEllipse(circle(75.0f), 2.0f);
        g.drawEllipse(circle(68.0f), 1.0f);
        if (bipolar)
        {
            // 2.72 pi points the same way as 0.72 pi, so the two end ticks lie symmetric about the
            // bottom, 0.28 pi to either side of it.
            for (const float angle : { 0.0f, 1.28f * juce::MathConstants<float>::pi,
                                       2.72f * juce::MathConstants<float>::pi })
            {
                // Since y points down in the image, (sin a, -cos a) is straight up for 0 and turns
                // clockwise as a grows.
                const juce::Point<float> dir(std::sin(angle), -std::cos(angle));
                // A 3 pixel stroke from radius 66 to 84, crossing the rings at 68, 72 and 75.
                g.drawLine({ centre + dir * 66.0f, centre + dir * 84.0f }, 3.0f);
            }
        }
        return Write(name, image);
    }

private:
    juce::File m_out;
    juce::Typeface::Ptr m_iconFont;
};
} // namespace

int main(int argc, char** argv)
{
    // Exits with 2 for wrong usage, 1 for a read, font or write failure, and 0 only when every
    // image was written.
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s <output folder> [fontawesome-webfont.ttf]\n", argv[0]);
        return 2;
    }
    // Initialises JUCE's GUI subsystems for the rest of main; font loading and rendering depend on
    // them.
    juce::ScopedJuceInitialiser_GUI init;
    // A relative folder is resolved against the current working directory.
    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    const juce::File fontFile(argc > 2 ? juce::String(argv[2])
                                       : juce::String("/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf"));
    juce::MemoryBlock fontData;
    // createDirectory also succeeds when the folder already exists; the font file is read whole
    // into memory.
    if (!out.createDirectory() || !fontFile.loadFileAsData(fontData))
    {
        std::fprintf(stderr, "cannot read %s or create %s\n", fontFile.getFullPathName().toRawUTF8(),
                     out.getFullPathName().toRawUTF8());
        return 1;
    }
    // The typeface is built from the bytes in memory, so the font file is not needed after this.
    auto typeface = juce::Typeface::createSystemTypefaceFor(fontData.getData(), fontData.getSize());
    if (typeface == nullptr)
        return 1;
    Generator gen(out, typeface);
    bool ok = true;

    // Transport bar.
    ok = gen.StatefulIcon("play", 0xf04b, kToggle) && ok;
    ok = gen.StatefulIcon("rewind", 0xf049, kPress) && ok;
    ok = gen.StatefulIcon("record", 0xf111, kToggle) && ok;
    ok = gen.StatefulIcon("properties", 0xf044, kPress) && ok;
    // Header tabs and the idea page's top bar.
    ok = gen.StatefulIcon("idea_view", 0xf0eb, kTab) && ok;
    ok = gen.StatefulIcon("idea_space_view", 0xf009, kTab) && ok;
    ok = gen.StatefulIcon("settings", 0xf013, kTab) && ok;
    ok = gen.StatefulIcon("account", 0xf007, kTab) && ok;
    ok = gen.StatefulIcon("effects", 0xf0d0, kTab) && ok;
    ok = gen.StatefulIcon("mixer_toggle", 0xf1de, kTab) && ok;
    ok = gen.StatefulIcon("metronome", 0xf017, kTab) && ok;
    ok = gen.StatefulIcon("export_bounce", 0xf019, kTab) && ok;
    // Switches.
    ok = gen.StatefulIcon("on_off", 0xf011, kToggle) && ok;
    // Track views.
    ok = gen.StatefulIcon("track_zoom", 0xf00e, kPress) && ok;
    ok = gen.StatefulIcon("track_mute", 0xf026, kToggle) && ok;
    ok = gen.StatefulIcon("now_time_actions", 0xf05b, kToggle) && ok;
    ok = gen.StatefulIcon("loop_start", 0xf048, kPress) && ok;
    ok = gen.StatefulIcon("loop_end", 0xf051, kPress) && ok;
    ok = gen.StatefulIcon("trim_beginning_v1", 0xf0c4, kPress) && ok;
    // The same glyph as trim_beginning_v1, mirrored left to right.
    ok = gen.StatefulIcon("trim_end_v1", 0xf0c4, kPress, true) && ok;
    ok = gen.StatefulIcon("track_delete", 0xf014, kPress) && ok;
    ok = gen.StatefulIcon("track_loop_toggle", 0xf01e, kToggle) && ok;
    // IdeaSpace header.
    ok = gen.StatefulIcon("new_idea", 0xf067, kSelect) && ok;
    ok = gen.StatefulIcon("filter", 0xf0b0, kSelect) && ok;
    // Tile badges and the properties panel's info button.
    ok = gen.Badge("CloudOnly", 0xf0c2, 40, 22.0f / 40.0f) && ok;
    ok = gen.Badge("LocalOnly", 0xf109, 40, 22.0f / 40.0f) && ok;
    ok = gen.Badge("info", 0xf129, 44, 20.0f / 44.0f) && ok;
    // Sync button and knob frames.
    ok = gen.SyncIcons() && ok;
    ok = gen.KnobFrame("knob_unipolar_frame", false) && ok;
    ok = gen.KnobFrame("knob_bipolar_frame", true) && ok;
    // The sixteen idea icons (alpha masks).
    const struct
    {
        const char* name;
        juce::juce_wchar codepoint;
        // The mask's width for MaskIcon: 144 for three entries, 128 for the rest.
        int width;
    } ideaIcons[] = { { "music", 0xf001, 128 },      { "suno", 0xf185, 128 },      { "bolt", 0xf0e7, 128 },
                      { "snowflakeo", 0xf2dc, 128 }, { "beer", 0xf0fc, 128 },      { "glass", 0xf000, 128 },
                      { "coffee", 0xf0f4, 144 },     { "gift", 0xf06b, 128 },      { "smileo", 0xf118, 128 },
                      { "meho", 0xf11a, 128 },       { "frowno", 0xf119, 128 },    { "heart", 0xf004, 128 },
                      { "thumbsup", 0xf164, 128 },   { "handpeaceo", 0xf25b, 128 }, { "handspocko", 0xf259, 144 },
                      { "diamond", 0xf219, 144 } };
    // Each entry becomes <name>.png, a white glyph on transparency.
    for (const auto& icon : ideaIcons)
        ok = gen.MaskIcon(icon.name, icon.codepoint, icon.width) && ok;

    return ok ? 0 : 1;
}
