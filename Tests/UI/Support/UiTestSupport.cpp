/*
 * These are the UI test helpers. They run work on the message thread, render components to ARGB
 * images, inspect pixels, write PNGs, and pace an audio callback that a test drives itself.
 * RunOnUi, FlushMessages and WaitFor all go through td::test::RunOnMessageThread, so each call
 * blocks the test thread for one round trip. Pixel helpers read the images that Render, RenderAt
 * or Draw produce.
 */
#include "UI/Support/UiTestSupport.h"

#include "Support/TestSupport.h"

#include "Controller/TDController.h"
#include "Engine/AudioRecorderSource.h"
#include "Engine/IEngine.h"
#include "Model/Idea.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace td::test::ui
{
void RunOnUi(const std::function<void()>& fn)
{
    td::test::RunOnMessageThread(fn);
}

void FlushMessages(int rounds)
{
    // Messages are delivered in the order they were posted: once our own
    // marker has run, everything posted before it has run too.
    for (int i = 0; i < rounds; ++i)
        td::test::RunOnMessageThread([] {});
}

bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    // WaitUntil polls from the test thread, but each evaluation of the predicate is marshalled to
    // the message thread, so the predicate may touch components.
    return td::test::WaitUntil([&] { return OnUi([&] { return predicate(); }); }, timeout);
}

juce::Image Render(juce::Component& component)
{
    // At least one pixel each way, so a component not yet sized (0×0) still yields a valid,
    // transparent 1×1 image instead of an invalid one.
    const int w = std::max(1, component.getWidth());
    const int h = std::max(1, component.getHeight());
    juce::Image image(juce::Image::ARGB, w, h, true);
    juce::Graphics g(image);
    // Paints the children too, as in a real window, and ignores the component's own alpha.
    component.paintEntireComponent(g, true);
    return image;
}

juce::Image RenderAt(juce::Component& component, int width, int height)
{
    component.setBounds(0, 0, width, height);
    return Render(component);
}

juce::Image Draw(int width, int height, const std::function<void(juce::Graphics&)>& paint)
{
    juce::Image image(juce::Image::ARGB, std::max(1, width), std::max(1, height), true);
    juce::Graphics g(image);
    paint(g);
    return image;
}

juce::File GetOutputFolder()
{
    const auto env = juce::SystemStats::getEnvironmentVariable("TD_UI_TEST_OUTPUT", {});
    // The environment variable wins when set and non-empty; otherwise pictures go in "output"
    // beside the test executable.
    juce::File folder = env.isNotEmpty()
                            ? juce::File(env)
                            : juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                                  .getParentDirectory()
                                  .getChildFile("output");
    folder.createDirectory();
    return folder;
}

juce::File WritePng(const juce::Image& image, const juce::String& name)
{
    const auto file = GetOutputFolder().getChildFile(name + ".png");
    // JUCE's FileOutputStream appends to an existing file, so the old picture is deleted first to
    // avoid a PNG with stale bytes after it.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (!out.openedOk() || !png.writeImageToStream(image, out))
        ADD_FAILURE() << "cannot write " << file.getFullPathName();
    return file;
}

juce::Colour PixelAt(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y);
}

int CountPixels(const juce::Image& image, juce::Rectangle<int> area, const std::function<bool(juce::Colour)>& match)
{
    // Clipping makes an area partly or wholly off the image count only its overlap, which is zero
    // when there is none; rows and columns run from the top-left corner inclusive up to, but
    // excluding, the bottom and right edges.
    area = area.getIntersection(image.getBounds());
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (match(image.getPixelAt(x, y)))
                ++count;
    return count;
}

bool IsNear(juce::Colour a, juce::Colour b, int tolerance)
{
    // Alpha is ignored: e.g. (27,27,27) and (30,25,27) are near at tolerance 3.
    return std::abs((int) a.getRed() - (int) b.getRed()) <= tolerance
           && std::abs((int) a.getGreen() - (int) b.getGreen()) <= tolerance
           && std::abs((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
}

bool IsUniform(const juce::Image& image)
{
    if (!image.isValid())
        return true;
    // Unlike IsNear, this compares exact ARGB, alpha included.
    const auto first = image.getPixelAt(0, 0).getARGB();
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getARGB() != first)
                return false;
    return true;
}

int CountOpaque(const juce::Image& image, juce::Rectangle<int> area)
{
    return CountPixels(image, area, [](juce::Colour c) { return c.getAlpha() > 0; });
}

void UiTest::SetUp()
{
    // The look is made and destroyed on the message thread, since it installs JUCE's default
    // look-and-feel.
    OnUi([this] { m_look = std::make_unique<ScopedTidemarkLook>(); });
}

void UiTest::TearDown()
{
    OnUi([this] { m_look.reset(); });
}

void WaitForTheTakeWriter(td::ITDController& controller, int blockSize)
{
    auto* owner = dynamic_cast<td::TDController*>(&controller);
    // Only a TDController exposes the open idea, so any other controller, or one without an
    // engine, is not waited for.
    if (owner == nullptr || controller.GetEngineController() == nullptr)
        return;
    auto& stream = controller.GetEngineController()->GetStreamMutex();
    for (;;)
    {
        {
            // Try-lock, never block: if another thread holds the stream lock, the next block would
            // be dropped anyway, so there is nothing to wait for.
            std::unique_lock<std::recursive_mutex> lock(stream, std::try_to_lock);
            if (!lock.owns_lock())
                return;
            td::Idea* idea = owner->GetIdea();
            td::AudioRecorderSource* recorder = idea != nullptr ? idea->GetRecorder() : nullptr;
            // The writer is caught up once the buffered frames leave room for eight blocks, e.g.
            // with blockSize 512 at most kFifoFrames − 4096 frames may be pending.
            if (recorder == nullptr
                || recorder->GetBufferedFrames() <= td::AudioRecorderSource::kFifoFrames - 8 * blockSize)
                return;
        }
        // The lock scope has ended, so the stream lock is free while this thread yields.
        std::this_thread::yield();
    }
}
} // namespace td::test::ui
