// Tapping a library tile plays the idea's preview: the file is played where
// it lies in the library, never copied, and its peaks are scanned once.

#include "ControllerFixture.h"

#include "DSP/WaveEnvelope.h"
#include "Engine/AudioClip.h"
#include "Model/Idea.h"
#include "Model/Track.h"
#include "Support/SyscallCounter.h"

#include <sys/stat.h>

namespace td::test
{
namespace
{
using Preview = ControllerTest;

ino_t InodeOf(const juce::File& file)
{
    struct stat st {};
    return ::stat(file.getFullPathName().toRawUTF8(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(Preview, ATapPlaysTheLibraryFileInPlaceAndScansItsPeaksOnce)
{
    // A library idea with its rendered preview, <ideas>/<uuid>/Audio/<uuid>.wav:
    // 20 s at 48 kHz, about 2 MB.
    const juce::String uuid = juce::Uuid().toDashedString();
    const juce::File audio = IdeasFolder().getChildFile(uuid).getChildFile("Audio");
    ASSERT_TRUE(audio.createDirectory().wasOk());
    const juce::File preview = WriteToneWav(audio.getChildFile(uuid + ".wav"), 20 * 48000, 48000.0);
    const juce::File peaks = WaveEnvelope::GetPeakFileFor(preview);
    const juce::int64 size = preview.getSize();
    ASSERT_GT(size, 1000000);

    auto controller = Make(nullptr, false);
    OnMessageThread([&] { controller->StartupController(); });

    ino_t peakInode = 0;
    for (int tap = 0; tap < 3; ++tap)
    {
        SCOPED_TRACE(tap);
        Result r = -1;
        long long written = -1;
        OnMessageThread([&] {
            ScopedSyscallCounter count;
            r = controller->NewPreviewModel(preview.getFullPathName(), "Morning riff");
            written = count.WrittenBytes();
        });
        ASSERT_EQ(Ok, r);
        ASSERT_EQ(1, controller->GetTrackCount());
        AudioClip* clip = controller->GetIdea()->GetTrack(0)->GetAudioClips().GetClip(0);
        ASSERT_NE(nullptr, clip);
        EXPECT_EQ(preview, clip->GetAudioFile()) << "the clip plays the library's file";
        EXPECT_NE(nullptr, clip->GetFileReader());
        EXPECT_TRUE(clip->GetEnvelope().HasCachedEnvelope());
        // Nothing near the preview's size is written: no copy.
        EXPECT_LT(written, size / 10);

        ASSERT_TRUE(peaks.existsAsFile());
        if (tap == 0)
            peakInode = InodeOf(peaks);
        else
            EXPECT_EQ(peakInode, InodeOf(peaks)) << "the peak cache is built once, then reused";
    }
    EXPECT_EQ(size, preview.getSize());
    // The library's idea folder holds only its own files.
    EXPECT_EQ(2, audio.getNumberOfChildFiles(juce::File::findFilesAndDirectories));

    // A preview written again (a new render) after its cache gets its peaks
    // scanned again.
    OnMessageThread([&] { EXPECT_EQ(Ok, controller->UnloadModel()); });
    WriteToneWav(preview, 10 * 48000, 48000.0, 0.5f);
    const juce::Time old = juce::Time::getCurrentTime() - juce::RelativeTime::hours(1);
    ASSERT_TRUE(peaks.setLastModificationTime(old));
    Result r = -1;
    OnMessageThread([&] { r = controller->NewPreviewModel(preview.getFullPathName(), "Morning riff"); });
    ASSERT_EQ(Ok, r);
    AudioClip* clip = controller->GetIdea()->GetTrack(0)->GetAudioClips().GetClip(0);
    ASSERT_NE(nullptr, clip);
    EXPECT_TRUE(clip->GetEnvelope().HasCachedEnvelope());
    EXPECT_GT(peaks.getLastModificationTime(), old + juce::RelativeTime::minutes(30));
    Destroy(controller);
}
} // namespace
} // namespace td::test
