/*
 * Looks up resources compiled into the binary by name and builds images and drawables from them.
 * Each function calls the one below it: GetResourceDrawable wraps the image from GetResourceImage,
 * which decodes GetResourceData's bytes through JUCE's image cache.
 */
#include "UI/Main/UiResources.h"

#include "BinaryData.h"

namespace td::ui
{
const char* GetResourceData(const char* resourceName, int& size)
{
    // Size is reset first, so a null name leaves the caller's size at 0.
    size = 0;
    if (resourceName == nullptr)
        return nullptr;
    return TDResources::getNamedResource(resourceName, size);
}

juce::Image GetResourceImage(const char* resourceName)
{
    int size = 0;
    const char* data = GetResourceData(resourceName, size);
    if (data == nullptr || size <= 0)
        return {};
    return juce::ImageCache::getFromMemory(data, size);
}

std::unique_ptr<juce::Drawable> GetResourceDrawable(const char* resourceName)
{
    auto image = GetResourceImage(resourceName);
    if (!image.isValid())
        return nullptr;
    auto drawable = std::make_unique<juce::DrawableImage>();
    drawable->setImage(image);
    return drawable;
}
} // namespace td::ui
