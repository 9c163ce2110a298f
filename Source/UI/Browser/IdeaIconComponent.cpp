/*
 * Draws one browser tile and turns mouse gestures into listener calls. The constructor and SetIdea
 * store the idea's fields and look up its icon in IdeaIconCache; paint draws that icon, or a
 * rotating spinner while syncing, in a square at the top, then a sync badge, the name and
 * selection brackets. A press starts a 500 ms timer: if it fires, the press is a long press that
 * opens the properties; a release before then is a click. A drag past 6 pixels forwards start,
 * move and end to the listeners, while a Control-drag copies the rendered mix into "DragFiles" and
 * hands that copy to an external drag.
 */
#include "UI/Browser/IdeaIconComponent.h"

#include "Core/IAppConfig.h"
#include "UI/Browser/BrowserModel.h"
#include "UI/Browser/IdeaIconCache.h"
#include "UI/Main/Palette.h"
#include "UI/Main/UiResources.h"

#include <algorithm>

namespace td
{
namespace
{
// A function-local static, so every tile shares one override and it exists before its first use;
// it stays empty until a test installs a starter.
IdeaIconComponent::ExternalDragStarter& DragStarter()
{
    static IdeaIconComponent::ExternalDragStarter starter;
    return starter;
}

bool StartExternalDrag(const juce::File& file)
{
    // An installed starter takes the drag instead of JUCE, and its result is returned as is.
    if (auto& starter = DragStarter())
        return starter(file);
    // Passing false offers the file without letting the drop target move it.
    return juce::DragAndDropContainer::performExternalDragDropOfFiles({ file.getFullPathName() }, false);
}
} // namespace

IdeaIconComponent::ExternalDragStarter IdeaIconComponent::SetExternalDragStarterForTesting(ExternalDragStarter starter)
{
    // The current starter is moved out before the new one goes in, so a test can restore it by
    // passing the returned value back.
    auto previous = std::move(DragStarter());
    DragStarter() = std::move(starter);
    return previous;
}

const juce::Image& IdeaIconComponent::GetCloudBadge()
{
    static const juce::Image image = ui::GetResourceImage("CloudOnly_png");
    return image;
}

const juce::Image& IdeaIconComponent::GetLocalBadge()
{
    static const juce::Image image = ui::GetResourceImage("LocalOnly_png");
    return image;
}

IdeaIconComponent::IdeaIconComponent(const juce::Uuid& uuid, const std::string& name, const std::string& fileName,
                                     const std::string& iconFileName, const juce::Colour& colour,
                                     const int& category, const SyncStatus& status)
    : m_strName(name), m_strFileName(fileName), m_colour(colour), m_nCategory(category), m_syncStatus(status),
      m_uuid(uuid), m_font(16.0f, juce::Font::plain)
{
    // Calling both getters here decodes the badges when the tile is built rather than during its
    // first paint.
    GetCloudBadge();
    GetLocalBadge();
    // The name's width in the 16-point font plus 8 pixels of margin; for example, a name 60 pixels
    // wide gives 68.
    m_nPreferredWidth = m_font.getStringWidth(juce::String::fromUTF8(name.c_str())) + 8;
    // The cache falls back to its default icon for an empty or unknown name, and the pointer
    // refers to an image the cache keeps for the process.
    m_pIconImage = IdeaIconCache::GetIcon(iconFileName);
    setBufferedToImage(true);
}

IdeaIconComponent::~IdeaIconComponent() = default;

void IdeaIconComponent::SetIdea(const juce::Uuid& uuid, const std::string& name, const std::string& fileName,
                                const std::string& iconFileName, const juce::Colour& colour, const int& category,
                                const SyncStatus& status)
{
    m_uuid = uuid;
    m_strName = name;
    m_strFileName = fileName;
    m_pIconImage = IdeaIconCache::GetIcon(iconFileName);
    m_colour = colour;
    m_nCategory = category;
    m_syncStatus = status;
}

void IdeaIconComponent::addListener(Listener* listener)
{
    if (listener != nullptr && std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void IdeaIconComponent::removeListener(Listener* listener)
{
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

template <typename Fn>
void IdeaIconComponent::CallListeners(Fn&& fn)
{
    // A listener may delete this tile (a reload): stop telling the others then.
    juce::Component::SafePointer<IdeaIconComponent> self(this);
    // This iterates a copy, so a listener may add or remove listeners during its call; the loop
    // runs newest-registered first.
    const auto listeners = m_listeners;
    for (auto it = listeners.rbegin(); it != listeners.rend() && self != nullptr; ++it)
        fn(*it);
}

juce::Rectangle<float> IdeaIconComponent::GetIconSquare() const
{
    const auto b = getLocalBounds().toFloat();
    // The side is 70% of the height less one pixel, clamped at zero; for example, a height of 101
    // gives a 70-pixel square, centred horizontally and 0.5 pixels from the top.
    const float s = std::max(0.0f, b.getHeight() - 1.0f) * 0.7f;
    return { b.getX() + b.getWidth() / 2.0f - s / 2.0f, b.getY() + 0.5f, s, s };
}

void IdeaIconComponent::AdvanceWaitSpinner()
{
    if (!m_bSyncing)
        return;
    const auto square = GetIconSquare();
    // Each call turns the spinner by 15 degrees about the icon centre, so the caller's call rate
    // sets the speed. When the tile is not syncing, the method returns early and does not repaint.
    m_spinnerPath.applyTransform(juce::AffineTransform::rotation(0.2617994f, square.getCentreX(), square.getCentreY()));
    repaint();
}

void IdeaIconComponent::paint(juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    g.setColour(m_colour);
    const auto square = GetIconSquare();
    const float s = square.getWidth();

    if (m_bSyncing)
    {
        // The path is built once, on the first paint while syncing, and after that it is only
        // rotated. It has seven spokes from 0 to 180 degrees in 30-degree steps, each running from
        // a quarter to half the square's side out from the centre.
        if (m_spinnerPath.isEmpty())
        {
            const auto c = square.getCentre();
            for (int i = 0; i <= 6; ++i)
            {
                const float angle = juce::degreesToRadians(30.0f * (float) i);
                const juce::Point<float> dir(std::cos(angle), std::sin(angle));
                m_spinnerPath.addLineSegment({ c + dir * (s / 4.0f), c + dir * (s / 2.0f) }, 2.0f);
            }
        }
        g.strokePath(m_spinnerPath, juce::PathStrokeType(2.0f, juce::PathStrokeType::beveled, juce::PathStrokeType::rounded));
    }
    else if (m_pIconImage != nullptr && m_pIconImage->isValid())
    {
        // Because the alpha channel is filled with the current brush, the icon works as a mask
        // painted in the idea colour set above.
        g.drawImage(*m_pIconImage, square, juce::RectanglePlacement::stretchToFit, true);
    }

    g.setFont(m_bSelected ? m_font.boldened() : m_font);

    if (!m_bSyncing)
    {
        const juce::Image* badge = nullptr;
        // Only LocalOnly and CloudOnly get a badge, drawn at half its pixel size in the top-left
        // corner; InSync draws none.
        if (m_syncStatus == SyncStatus::LocalOnly)
            badge = &GetLocalBadge();
        else if (m_syncStatus == SyncStatus::CloudOnly)
            badge = &GetCloudBadge();
        if (badge != nullptr && badge->isValid())
            g.drawImage(*badge, 0, 0, badge->getWidth() / 2, badge->getHeight() / 2, 0, 0, badge->getWidth(),
                        badge->getHeight());
    }

    g.setColour(m_colour);
    const auto name = juce::String::fromUTF8(m_strName.c_str());
    const int baseline = (int) (b.getY() + b.getHeight()) - 3;
    const float width = (float) m_font.getStringWidth(name);
    // A name that fits is centred; a longer one starts at the left edge, so its beginning stays
    // visible and its end is clipped.
    if (width <= b.getWidth())
        g.drawSingleLineText(name, (int) (b.getX() + b.getWidth() / 2.0f), baseline, juce::Justification::horizontallyCentred);
    else
        g.drawSingleLineText(name, (int) b.getX(), baseline, juce::Justification::left);

    if (m_bSelected)
    {
        // Selection is shown as eight-pixel, one-pixel-thick brackets at all four corners in the
        // text colour.
        const float x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
        g.setColour(kColorText);
        g.fillRect(x, y, 8.0f, 1.0f);
        g.fillRect(x, y, 1.0f, 8.0f);
        g.fillRect(x + w - 8.0f, y, 8.0f, 1.0f);
        g.fillRect(x + w - 1.0f, y, 1.0f, 8.0f);
        g.fillRect(x, y + h - 1.0f, 8.0f, 1.0f);
        g.fillRect(x, y + h - 8.0f, 1.0f, 8.0f);
        g.fillRect(x + w - 8.0f, y + h - 1.0f, 8.0f, 1.0f);
        g.fillRect(x + w - 1.0f, y + h - 8.0f, 1.0f, 8.0f);
    }
}

void IdeaIconComponent::mouseDown(const juce::MouseEvent& e)
{
    // Each press starts a new gesture, so the export guard is reset here.
    m_bExportHandled = false;
    // A pop-up-menu click opens the properties at once, without the long-press timer or the
    // pressed state.
    if (e.mods.isPopupMenu())
    {
        CallListeners([this](Listener* l) { l->IdeaPropsInvoked(this); });
        return;
    }
    startTimer(500);
    m_bPressed = true;
}

void IdeaIconComponent::timerCallback()
{
    // The timer is stopped first, so a long press notifies only once.
    stopTimer();
    CallListeners([this](Listener* l) { l->IdeaPropsInvoked(this); });
}

void IdeaIconComponent::mouseUp(const juce::MouseEvent&)
{
    juce::Component::SafePointer<IdeaIconComponent> self(this);
    // The timer is still running only if the mouse was released within 500 ms and had not dragged,
    // since a drag stops it. This counts as a click, which is ignored while syncing.
    if (isTimerRunning())
    {
        stopTimer();
        if (!m_bSyncing)
            CallListeners([this](Listener* l) { l->IdeaClicked(this); });
    }
    // A listener may have deleted the tile during the click, and after that no member may be
    // touched.
    if (self == nullptr)
        return;
    if (m_bDragging)
    {
        m_bDragging = false;
        CallListeners([](Listener* l) { l->EndMouseDragFromIcon(); });
    }
    if (self == nullptr)
        return;
    m_bPressed = false;
    m_bExportHandled = false;
}

juce::File IdeaIconComponent::GetExportSource() const
{
    auto* config = IAppConfig::GetInstance();
    if (config == nullptr)
        return {};
    // The mix lives at <audio folder>/<uuid> with the configured render extension. An empty File
    // is returned when there is no config or the idea's files are not valid.
    const auto files = browser::GetIdeaFiles(m_uuid, juce::File(juce::String::fromUTF8(config->GetIdeasFolder().c_str())));
    if (!files.valid)
        return {};
    return files.audioFolder.getChildFile(m_uuid.toString()).withFileExtension(config->GetRenderAudioFileExt());
}

juce::File IdeaIconComponent::PrepareExportCopy() const
{
    const auto mix = GetExportSource();
    if (mix == juce::File() || !mix.existsAsFile())
        return {};
    const auto dragFolder = mix.getSiblingFile("DragFiles");
    auto legalName = juce::File::createLegalFileName(juce::String::fromUTF8(m_strName.c_str()));
    // A name that createLegalFileName reduces to nothing or to a directory reference falls back to
    // the uuid string.
    if (legalName.isEmpty() || legalName == "." || legalName == "..")
        legalName = m_uuid.toString();
    const auto copy = dragFolder.getChildFile(legalName).withFileExtension(mix.getFileExtension());
    // A copy path that would land outside DragFiles is refused.
    if (!copy.isAChildOf(dragFolder))
        return {};
    // Never follows a link out of the idea's folder while emptying it.
    if (dragFolder.exists() && !dragFolder.deleteRecursively(false))
        return {};
    // The folder is recreated empty, so after this call it holds only the one copy.
    if (!dragFolder.createDirectory())
        return {};
    // The copy is checked both by its result and by the file's existence.
    if (!mix.copyFileTo(copy) || !copy.existsAsFile())
        return {};
    return copy;
}

void IdeaIconComponent::mouseDrag(const juce::MouseEvent& e)
{
    // A Control-drag exports the mix instead of moving the tile. Once a forwarded drag has begun,
    // Control is no longer checked.
    if (e.mods.isCtrlDown() && !m_bDragging)
    {
        if (e.getDistanceFromDragStart() < 6)
            return;
        stopTimer();
        // Once per gesture: the file offered to the host is written once and
        // stays as it is while the host reads it.
        if (m_bExportHandled)
            return;
        m_bExportHandled = true;
        const auto copy = PrepareExportCopy();
        // No drag starts when preparation failed, and the starter's result is not used.
        if (copy.existsAsFile())
            StartExternalDrag(copy);
        return;
    }

    if (!m_bDragging)
    {
        if (e.getDistanceFromDragStart() < 6)
            return;
        stopTimer();
        // This is set before notifying, so mouseUp sends EndMouseDragFromIcon even if a later
        // forward fails.
        m_bDragging = true;
        juce::Component::SafePointer<IdeaIconComponent> self(this);
        CallListeners([&e](Listener* l) { l->StartForwardMouseDragFromIcon(e); });
        if (self == nullptr)
            return;
    }
    // The event that starts the drag is also forwarded as the first move.
    CallListeners([&e](Listener* l) { l->ForwardMouseDragFromIcon(e); });
}
} // namespace td
