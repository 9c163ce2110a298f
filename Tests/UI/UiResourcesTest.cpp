// Every image the screens name is compiled in, decodes, and has its size.

#include "UI/Main/UiResources.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// One row per compiled-in image: the name it is looked up by and the pixel size it must decode to.
struct ImageRow
{
    const char* name;
    int width;
    int height;
};

// Buttons in their states are 128 x 128 (drawn smaller), the knob frames
// 170, the sync icons 110, the tile badges 40, the info button 44, and the
// idea icons 128 high (three of them 144 wide).
const ImageRow kImages[] = {
        { "CloudOnly_png", 40, 40 },
        { "LocalOnly_png", 40, 40 },
        { "account_hover_on_png", 128, 128 },
        { "account_hover_png", 128, 128 },
        { "account_normal_png", 128, 128 },
        { "account_on_png", 128, 128 },
        { "beer_png", 128, 128 },
        { "bolt_png", 128, 128 },
        { "coffee_png", 144, 128 },
        { "diamond_png", 144, 128 },
        { "effects_hover_on_png", 128, 128 },
        { "effects_hover_png", 128, 128 },
        { "effects_normal_png", 128, 128 },
        { "effects_on_png", 128, 128 },
        { "export_bounce_hover_on_png", 128, 128 },
        { "export_bounce_hover_png", 128, 128 },
        { "export_bounce_normal_png", 128, 128 },
        { "export_bounce_on_png", 128, 128 },
        { "filter_hover_png", 128, 128 },
        { "filter_normal_png", 128, 128 },
        { "filter_on_png", 128, 128 },
        { "frowno_png", 128, 128 },
        { "gift_png", 128, 128 },
        { "glass_png", 128, 128 },
        { "handpeaceo_png", 128, 128 },
        { "handspocko_png", 144, 128 },
        { "heart_png", 128, 128 },
        { "idea_space_view_hover_on_png", 128, 128 },
        { "idea_space_view_hover_png", 128, 128 },
        { "idea_space_view_normal_png", 128, 128 },
        { "idea_space_view_on_png", 128, 128 },
        { "idea_view_hover_on_png", 128, 128 },
        { "idea_view_hover_png", 128, 128 },
        { "idea_view_normal_png", 128, 128 },
        { "idea_view_on_png", 128, 128 },
        { "info_png", 44, 44 },
        { "knob_bipolar_frame_png", 170, 170 },
        { "knob_unipolar_frame_png", 170, 170 },
        { "loop_end_down_png", 128, 128 },
        { "loop_end_hover_png", 128, 128 },
        { "loop_end_normal_png", 128, 128 },
        { "loop_start_down_png", 128, 128 },
        { "loop_start_hover_png", 128, 128 },
        { "loop_start_normal_png", 128, 128 },
        { "meho_png", 128, 128 },
        { "metronome_hover_on_png", 128, 128 },
        { "metronome_hover_png", 128, 128 },
        { "metronome_normal_png", 128, 128 },
        { "metronome_on_png", 128, 128 },
        { "mixer_toggle_hover_on_png", 128, 128 },
        { "mixer_toggle_hover_png", 128, 128 },
        { "mixer_toggle_normal_png", 128, 128 },
        { "mixer_toggle_on_png", 128, 128 },
        { "music_png", 128, 128 },
        { "new_idea_hover_png", 128, 128 },
        { "new_idea_normal_png", 128, 128 },
        { "new_idea_on_png", 128, 128 },
        { "now_time_actions_down_png", 128, 128 },
        { "now_time_actions_hover_on_png", 128, 128 },
        { "now_time_actions_hover_png", 128, 128 },
        { "now_time_actions_normal_png", 128, 128 },
        { "now_time_actions_on_png", 128, 128 },
        { "on_off_down_png", 128, 128 },
        { "on_off_hover_on_png", 128, 128 },
        { "on_off_hover_png", 128, 128 },
        { "on_off_normal_png", 128, 128 },
        { "on_off_on_png", 128, 128 },
        { "play_down_png", 128, 128 },
        { "play_hover_on_png", 128, 128 },
        { "play_hover_png", 128, 128 },
        { "play_normal_png", 128, 128 },
        { "play_on_png", 128, 128 },
        { "properties_down_png", 128, 128 },
        { "properties_hover_png", 128, 128 },
        { "properties_normal_png", 128, 128 },
        { "record_down_png", 128, 128 },
        { "record_hover_on_png", 128, 128 },
        { "record_hover_png", 128, 128 },
        { "record_normal_png", 128, 128 },
        { "record_on_png", 128, 128 },
        { "rewind_down_png", 128, 128 },
        { "rewind_hover_png", 128, 128 },
        { "rewind_normal_png", 128, 128 },
        { "settings_hover_on_png", 128, 128 },
        { "settings_hover_png", 128, 128 },
        { "settings_normal_png", 128, 128 },
        { "settings_on_png", 128, 128 },
        { "smileo_png", 128, 128 },
        { "snowflakeo_png", 128, 128 },
        { "suno_png", 128, 128 },
        { "sync_hover_png", 110, 110 },
        { "sync_normal_png", 110, 110 },
        { "sync_on_png", 110, 110 },
        { "thumbsup_png", 128, 128 },
        { "track_delete_down_png", 128, 128 },
        { "track_delete_hover_png", 128, 128 },
        { "track_delete_normal_png", 128, 128 },
        { "track_loop_toggle_down_png", 128, 128 },
        { "track_loop_toggle_hover_on_png", 128, 128 },
        { "track_loop_toggle_hover_png", 128, 128 },
        { "track_loop_toggle_normal_png", 128, 128 },
        { "track_loop_toggle_on_png", 128, 128 },
        { "track_mute_down_png", 128, 128 },
        { "track_mute_hover_on_png", 128, 128 },
        { "track_mute_hover_png", 128, 128 },
        { "track_mute_normal_png", 128, 128 },
        { "track_mute_on_png", 128, 128 },
        { "track_zoom_down_png", 128, 128 },
        { "track_zoom_hover_png", 128, 128 },
        { "track_zoom_normal_png", 128, 128 },
        { "trim_beginning_v1_down_png", 128, 128 },
        { "trim_beginning_v1_hover_png", 128, 128 },
        { "trim_beginning_v1_normal_png", 128, 128 },
        { "trim_end_v1_down_png", 128, 128 },
        { "trim_end_v1_hover_png", 128, 128 },
        { "trim_end_v1_normal_png", 128, 128 },
};

TEST(UiResources, EveryImageExistsDecodesAndHasItsSize)
{
    // The count pins the table itself, so a row dropped or added by mistake fails here.
    EXPECT_EQ(std::size(kImages), 116u);
    for (const auto& row : kImages)
    {
        int size = 0;
        // GetResourceData writes the byte count into size, which is then given to the decoder.
        const char* data = td::ui::GetResourceData(row.name, size);
        ASSERT_NE(data, nullptr) << row.name;
        // loadFrom detects the format from the bytes in memory.
        const auto image = juce::ImageFileFormat::loadFrom(data, (size_t) size);
        ASSERT_TRUE(image.isValid()) << row.name;
        EXPECT_EQ(image.getWidth(), row.width) << row.name;
        EXPECT_EQ(image.getHeight(), row.height) << row.name;
        // Every listed image must carry an alpha channel.
        EXPECT_TRUE(image.hasAlphaChannel()) << row.name;
        // Looking the image up by name must give a valid image as well as the raw bytes.
        EXPECT_TRUE(td::ui::GetResourceImage(row.name).isValid()) << row.name;
    }
}

TEST(UiResources, IdeaIconsAreWhiteMasks)
{
    // These 16 names are the idea icons of the table, each checked as a mask.
    for (const char* name : { "music_png", "suno_png", "bolt_png", "snowflakeo_png", "beer_png", "glass_png", "coffee_png", "gift_png", "smileo_png", "meho_png", "frowno_png", "heart_png", "thumbsup_png", "handpeaceo_png", "handspocko_png", "diamond_png" })
    {
        const auto image = td::ui::GetResourceImage(name);
        ASSERT_TRUE(image.isValid()) << name;
        int opaque = 0;
        // Stepping by 2 on both axes samples a quarter of the pixels.
        for (int y = 0; y < image.getHeight(); y += 2)
            for (int x = 0; x < image.getWidth(); x += 2)
            {
                const auto c = image.getPixelAt(x, y);
                // Only fully opaque samples are checked; partly transparent edge pixels may have
                // any colour.
                if (c.getAlpha() == 255)
                {
                    ++opaque;
                    // Each fully opaque sample must be pure white at full alpha.
                    EXPECT_EQ(c.getARGB(), 0xffffffffu) << name;
                }
            }
        // More than 100 opaque samples rules out an image that is nearly all transparent.
        EXPECT_GT(opaque, 100) << name;
    }
}

TEST(UiResources, TheTypefaceIsCompiledInAndLoads)
{
    int size = 0;
    const char* data = td::ui::GetResourceData(td::ui::kTypefaceResource, size);
    ASSERT_NE(data, nullptr);
    // The typeface is built from the bytes in memory, not from a font installed on the system.
    auto typeface = juce::Typeface::createSystemTypefaceFor(data, (size_t) size);
    ASSERT_NE(typeface, nullptr);
    // A width above 20 px at height 14 shows that the glyphs carry outlines, not empty shapes.
    EXPECT_GT(juce::Font(typeface).withHeight(14.0f).getStringWidthFloat("Tidemark"), 20.0f);
}

TEST(UiResources, UnknownNamesGiveNothing)
{
    // size starts at 7 so that the reset to 0 on an unknown name can be seen.
    int size = 7;
    EXPECT_EQ(td::ui::GetResourceData("no_such_image_png", size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(td::ui::GetResourceImage("no_such_image_png").isValid());
    // A null name gives no drawable.
    EXPECT_EQ(td::ui::GetResourceDrawable(nullptr), nullptr);
}
} // namespace
