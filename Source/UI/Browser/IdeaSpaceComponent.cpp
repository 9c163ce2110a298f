/*
 * Shows the library's ideas as tiles in rows grouped by category, with each category's label in a
 * column on the left, and scrolls them by drag, wheel and inertia. UpdateIdeaSpace is the one
 * entry point: Reload queries the database again and drops the tiles only when the list changed,
 * Rebuild drops every tile, and Layout only runs LayoutPass. LayoutPass builds tiles just for the
 * rows that are visible; while scrolling it moves them, removes those that leave the tile area,
 * and adds one row below and one row above. Dropped tiles wait in a list shared by every window
 * and are deleted later by a timer. Database notices from other threads are posted to the message
 * thread, and per-component timers drive the sync spinner, the library retry, the delayed search
 * and the inertia.
 */
#include "UI/Browser/IdeaSpaceComponent.h"

#include "Controller/ITDController.h"
#include "Core/IAppConfig.h"
#include "UI/Browser/BrowserModel.h"
#include "UI/Main/Palette.h"

#include <algorithm>
#include <cmath>

namespace td
{
namespace
{
// Tiles retired by a rebuild, deleted a little later (a tile may be in the
// middle of reporting the click that caused the rebuild).
std::vector<std::unique_ptr<IdeaIconComponent>>& Garbage()
{
    // A function-local static shared by every browser window in the process; it owns each retired
    // tile until the collector or the tile's own browser clears it.
    static std::vector<std::unique_ptr<IdeaIconComponent>> garbage;
    return garbage;
}

// Deletes the retired tiles 1500 ms after the first of them was retired
// (never inside the call of the tile that caused the retirement). Goes with
// JUCE's other objects at shutdown, taking what is left with it.
class TileCollector : public juce::Timer, public juce::DeletedAtShutdown
{
public:
    // Creates the single collector on first use and starts a one-shot wait. A call made while the
    // timer already runs does not restart it, so tiles retired later go with the first batch,
    // possibly sooner than 1500 ms after their own retirement.
    static void Schedule()
    {
        if (s_instance == nullptr)
            s_instance = new TileCollector();
        if (!s_instance->isTimerRunning())
            s_instance->startTimer(1500);
    }
    // DeletedAtShutdown deletes this at JUCE shutdown; the static pointer is reset so that a later
    // Schedule would create a new collector.
    ~TileCollector() override
    {
        Garbage().clear();
        s_instance = nullptr;
    }
    // Stopping first makes each batch a single callback; the next Schedule starts the timer again.
    void timerCallback() override
    {
        stopTimer();
        Garbage().clear();
    }

private:
    // Inline static, so there is one instance pointer for the whole program.
    static inline TileCollector* s_instance = nullptr;
};

// Exact string equality between the stored uuid and juce::Uuid::toString, so a record matches only
// if its uuid is stored in that same textual form.
bool SameUuid(const TDDatabase::IdeaProperties& record, const juce::Uuid& uuid)
{
    return record.uuid == uuid.toString().toStdString();
}
} // namespace

// Runs on the message thread and reloads only if m_browser still yields a browser.
void IdeaSpaceComponent::IdeaDatabaseMessage::messageCallback()
{
    if (auto* browser = m_browser.getComponent())
        browser->UpdateIdeaSpace(Refresh::Reload);
}

// Counts the retired tiles of every window, not only this one's.
size_t IdeaSpaceComponent::GetRetiredTileCount()
{
    return Garbage().size();
}

// The saved sort is read before the header copies it, so the header opens showing the stored
// order. The header stays on top of the tiles, which slide beneath it.
IdeaSpaceComponent::IdeaSpaceComponent()
{
    if (auto* config = IAppConfig::GetInstance())
        m_nSort = config->GetIdeaSpaceSort();
    addAndMakeVisible(m_header);
    m_header.m_nSort = m_nSort;
    m_header.setAlwaysOnTop(true);
    m_header.addListener(this);
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);
}

IdeaSpaceComponent::~IdeaSpaceComponent()
{
    // Once removeListener has returned no library thread reaches this browser.
    if (m_pDatabase != nullptr)
        m_pDatabase->removeListener(this);
    // Timers go before anything else is torn down, so no spinner, search or inertia callback runs
    // on a half-destroyed browser.
    stopTimer(kSpinnerTimer);
    stopTimer(kSearchTimer);
    stopTimer(kInertiaTimer);
    m_header.removeListener(this);
    // Retired tiles of this browser go with it; those of other windows stay.
    auto& garbage = Garbage();
    // Retired tiles were only hidden, never detached, so they still name this as their parent;
    // deleting them now, while this still exists, takes them off its child list before it goes.
    garbage.erase(std::remove_if(garbage.begin(), garbage.end(),
                                 [this](const auto& tile) { return tile->getParentComponent() == this; }),
                  garbage.end());
    // Tiles still shown, and the parked one, are unsubscribed before the members that own them are
    // destroyed, so none reports to this browser during its destruction.
    for (auto& tile : m_vIdeaIcons)
        tile->removeListener(this);
    if (m_pParkedIcon != nullptr)
        m_pParkedIcon->removeListener(this);
    // The shared badge images stay: other windows' tiles may be drawing them.
}

// Unsubscribes from the previous database before switching, so notices never come from a
// controller that is no longer in use. A null controller leaves no database and no sync controller
// behind the sync button.
void IdeaSpaceComponent::SetController(ITDController* controller)
{
    if (m_pDatabase != nullptr)
        m_pDatabase->removeListener(this);
    m_pDatabase = nullptr;
    m_pController = controller;
    m_header.m_syncButton.m_cloudSync = nullptr;
    if (controller != nullptr)
    {
        m_pDatabase = controller->GetDatabaseController();
        if (m_pDatabase != nullptr)
            m_pDatabase->addListener(this);
        m_header.m_syncButton.m_cloudSync = controller->GetCloudSyncController();
    }
}

void IdeaSpaceComponent::addListener(Listener* listener)
{
    // Null and already-added listeners are ignored, so each listener is called once per event.
    if (listener != nullptr && !m_listeners.contains(listener))
        m_listeners.add(listener);
}

void IdeaSpaceComponent::removeListener(Listener* listener)
{
    m_listeners.remove(listener);
}

template <typename Fn>
void IdeaSpaceComponent::CallListeners(Fn&& fn)
{
    // From the most recently added to the first.
    const auto& array = m_listeners.getListeners();
    // The copy lets a listener add or remove listeners during its call; one removed meanwhile is
    // no longer in the live array and is skipped.
    const auto copy = array;
    for (int i = copy.size(); --i >= 0;)
        if (array.contains(copy[i]))
            fn(copy[i]);
}

juce::File IdeaSpaceComponent::GetIdeasFolder() const
{
    auto* config = IAppConfig::GetInstance();
    // An empty juce::File when there is no app config.
    return config != nullptr ? juce::File(juce::String::fromUTF8(config->GetIdeasFolder().c_str())) : juce::File();
}

juce::File IdeaSpaceComponent::GetCacheFolder() const
{
    auto* config = IAppConfig::GetInstance();
    return config != nullptr ? juce::File(juce::String::fromUTF8(config->GetIdeasCacheFolder().c_str())) : juce::File();
}

int IdeaSpaceComponent::GetCategory(const TDDatabase::IdeaProperties& record) const
{
    return browser::GetCategory(record, m_nSort);
}

std::string IdeaSpaceComponent::GetCategoryName(int category) const
{
    return browser::GetCategoryName(category, m_nSort);
}

// Without a config every idea counts as in sync. Otherwise the helper's integer result is cast to
// the tile's enumeration, so the two must keep matching values.
IdeaIconComponent::SyncStatus IdeaSpaceComponent::GetSyncStatus(const TDDatabase::IdeaProperties& record) const
{
    if (IAppConfig::GetInstance() == nullptr)
        return IdeaIconComponent::SyncStatus::InSync;
    return (IdeaIconComponent::SyncStatus) browser::GetSyncStatus(record, GetCacheFolder());
}

bool IdeaSpaceComponent::IsLocalOnDisk(const TDDatabase::IdeaProperties& record) const
{
    if (IAppConfig::GetInstance() == nullptr)
        return false;
    const auto files = browser::GetIdeaFiles(record, GetIdeasFolder());
    // True only when the helper judges the record's files valid and the document exists as a file.
    return files.valid && files.document.existsAsFile();
}

// The area to the right of the category column and 2 px below the header. Both edges are clamped,
// so a component narrower than the column gives zero width and a header taller than the component
// gives zero height, which LayoutPass treats as nothing to lay out.
juce::Rectangle<int> IdeaSpaceComponent::GetTileArea() const
{
    auto area = getLocalBounds();
    area.removeFromLeft(std::min(kCategoryColumn, area.getWidth()));
    const int top = m_header.getBottom() + 2;
    return area.withTop(std::min(top, area.getBottom()));
}

// A tile is at least kTileHeight wide, square at its smallest. One as wide as the area or wider is
// cut to one pixel less: an area 200 wide with a preferred width of 250 gives 199, so a tile at
// the start of a row never counts as crossing the right edge.
int IdeaSpaceComponent::TileWidth(const IdeaIconComponent& tile, int areaWidth) const
{
    int w = std::max(kTileHeight, tile.GetPreferredWidth());
    if (w >= areaWidth)
        w = areaWidth - 1;
    return w;
}

std::unique_ptr<IdeaIconComponent> IdeaSpaceComponent::MakeTile(const TDDatabase::IdeaProperties& record)
{
    auto uuid = browser::ParseIdeaUuid(record.uuid);
    const int category = GetCategory(record);
    const auto status = GetSyncStatus(record);
    auto tile = std::make_unique<IdeaIconComponent>(uuid, record.name, record.filename, record.icon,
                                                    browser::ColourFromRecord(record.color), category, status);
    // Syncing state comes from m_vSyncingIdeas, so a tile that is rebuilt during a sync keeps its
    // spinner.
    tile->m_bSyncing = std::find(m_vSyncingIdeas.begin(), m_vSyncingIdeas.end(), uuid) != m_vSyncingIdeas.end();
    return tile;
}

// Linear search of the cached list; returns the index or -1.
int IdeaSpaceComponent::FindRecord(const juce::Uuid& uuid) const
{
    for (size_t i = 0; i < m_vIdeas.size(); ++i)
        if (SameUuid(m_vIdeas[i], uuid))
            return (int) i;
    return -1;
}

IdeaIconComponent* IdeaSpaceComponent::FindTile(const juce::Uuid& uuid) const
{
    for (const auto& tile : m_vIdeaIcons)
        if (tile->m_uuid == uuid)
            return tile.get();
    return nullptr;
}

// Takes ownership; the tile is unsubscribed and detached, then destroyed when the parameter goes
// out of scope on return.
void IdeaSpaceComponent::RemoveTile(std::unique_ptr<IdeaIconComponent> tile)
{
    tile->removeListener(this);
    removeChildComponent(tile.get());
}

// Tiles are hidden and unsubscribed but stay children, and their deletion is deferred through
// Garbage. m_vIdeaIcons ends empty, so the next LayoutPass lays out afresh from the first record.
void IdeaSpaceComponent::RetireAllTiles()
{
    for (auto& tile : m_vIdeaIcons)
    {
        tile->setVisible(false);
        tile->removeListener(this);
        Garbage().push_back(std::move(tile));
    }
    m_vIdeaIcons.clear();
}

void IdeaSpaceComponent::UpdateIdeaSpace(Refresh refresh)
{
    // Without a controller or database the early returns leave the list, the tiles and the scroll
    // exactly as they were.
    if (refresh == Refresh::Reload)
    {
        if (m_pController == nullptr)
            return;
        auto* database = m_pController->GetDatabaseController();
        if (database == nullptr)
            return;
        std::vector<TDDatabase::IdeaProperties> list;
        // m_queries counts every library query made by this browser.
        ++m_queries;
        // A NoDatabase result marks the library unavailable, which starts the retry timer; any
        // other result clears the mark.
        SetLibraryUnavailable(database->GetAllIdeas(list, browser::GetSortBy(m_nSort), m_strSearch) == NoDatabase);
        if (m_nSort == browser::kColour)
            std::sort(list.begin(), list.end(), browser::ColorSort);

        // A result equal in order and content, with isLocal also compared item by item, returns at
        // once. That keeps the tiles and the scroll position and skips LayoutPass.
        bool same = list.size() == m_vIdeas.size();
        for (size_t i = 0; same && i < list.size(); ++i)
            same = list[i] == m_vIdeas[i] && list[i].isLocal == m_vIdeas[i].isLocal;
        if (same)
            return;
        m_vIdeas = std::move(list);
        RetireAllTiles();
    }
    else if (refresh == Refresh::Rebuild)
    {
        RetireAllTiles();
    }

    // Scheduled whenever anything is waiting, including tiles retired by other windows.
    if (!Garbage().empty())
    {
        TileCollector::Schedule();
    }
    LayoutPass(false);
}

// The retry timer starts once and keeps firing every kLibraryRetryMs while the library stays
// unavailable. The repaint happens only when the state flips, since only the empty-state text
// depends on it.
void IdeaSpaceComponent::SetLibraryUnavailable(bool unavailable)
{
    if (unavailable)
    {
        if (!isTimerRunning(kLibraryTimer))
            startTimer(kLibraryTimer, kLibraryRetryMs);
    }
    else
    {
        stopTimer(kLibraryTimer);
    }
    if (unavailable != m_libraryUnavailable)
    {
        m_libraryUnavailable = unavailable;
        repaint();
    }
}

// Runs from the library retry timer. Without a database or cloud controller it does nothing, and
// it reloads only when the full sync returns Ok.
void IdeaSpaceComponent::OpenLibraryAgain()
{
    // A full sync opens the library and fills it from the ideas' summaries
    // on the disk; its listeners then reload this page.
    auto* database = m_pController != nullptr ? m_pController->GetDatabaseController() : nullptr;
    auto* cloud = m_pController != nullptr ? m_pController->GetCloudSyncController() : nullptr;
    if (database == nullptr || cloud == nullptr)
        return;
    if (database->DoFullSync(cloud->EnumerateLatestIdeasJsonFiles()) == Ok)
        UpdateIdeaSpace(Refresh::Reload);
}

void IdeaSpaceComponent::LayoutPass(bool)
{
    // With no ideas, every tile is detached and destroyed at once instead of being retired.
    if (m_vIdeas.empty())
    {
        for (auto& tile : m_vIdeaIcons)
            RemoveTile(std::move(tile));
        m_vIdeaIcons.clear();
        return;
    }

    const auto area = GetTileArea();
    if (area.getHeight() <= 0)
        return;

    // Full layout from the first record.
    if (m_vIdeaIcons.empty())
    {
        // Rows fill left to right, and a change of category always starts a new row. A tile that
        // would cross the right edge wraps: in an area 400 wide with 150-wide tiles and a gap of
        // 10, tiles sit at x 0 and 160, and the third (320 + 150 > 400) moves to the next row.
        // Records with an empty file name get no tile. Building stops at the first tile outside
        // the area, so only one screenful exists and the layout always starts at the first record.
        int x = area.getX(), y = area.getY();
        bool haveCategory = false;
        int current = 0;
        for (const auto& record : m_vIdeas)
        {
            if (record.filename.empty())
                continue;
            auto tile = MakeTile(record);
            const int w = TileWidth(*tile, area.getWidth());
            if (haveCategory && tile->m_nCategory != current)
            {
                x = area.getX();
                y += kTileHeight + kTileGap;
            }
            haveCategory = true;
            current = tile->m_nCategory;
            if (x + w > area.getRight())
            {
                x = area.getX();
                y += kTileHeight + kTileGap;
            }
            const juce::Rectangle<int> bounds(x, y, w, kTileHeight);
            if (!bounds.intersects(area))
                break;
            addAndMakeVisible(*tile);
            tile->addListener(this);
            tile->setBounds(bounds);
            m_vIdeaIcons.push_back(std::move(tile));
            x += w + kTileGap;
        }
    }

    bool moved = false;
    // Clamping stops the list at its ends. A negative delta moves the tiles down: if the first
    // record's tile sits 40 px above the area top and the delta is -100, d is -40 and the delta
    // becomes -40, which brings that tile level with the top. If the tile is already below the
    // top, the delta becomes 0. The bottom end works the same way with the last record.
    if (!m_vIdeaIcons.empty() && m_nScrollDelta != 0)
    {
        // Clamp the pending scroll at both ends of the list.
        if (m_nScrollDelta < 0 && SameUuid(m_vIdeas.front(), m_vIdeaIcons.front()->m_uuid))
        {
            const int d = m_vIdeaIcons.front()->getY() - area.getY();
            m_nScrollDelta = d > 0 ? 0 : std::max(m_nScrollDelta, d);
        }
        else if (m_nScrollDelta > 0 && SameUuid(m_vIdeas.back(), m_vIdeaIcons.back()->m_uuid))
        {
            const int d = m_vIdeaIcons.back()->getBottom() - area.getBottom();
            m_nScrollDelta = d < 0 ? 0 : std::min(m_nScrollDelta, d);
        }
        moved = m_nScrollDelta != 0;
    }

    if (moved)
    {
        std::vector<std::unique_ptr<IdeaIconComponent>> kept;
        for (auto& tile : m_vIdeaIcons)
        {
            // Every tile moves by the negative of the delta, and those still touching the area are
            // kept.
            tile->setTopLeftPosition(tile->getX(), tile->getY() - m_nScrollDelta);
            if (tile->getBounds().intersects(area))
            {
                kept.push_back(std::move(tile));
            }
            else if (tile->m_bPressed)
            {
                // The user still holds it: keep it hidden until the gesture ends.
                tile->setVisible(false);
                // Only one tile is parked at a time; a tile parked earlier is destroyed to make
                // room, and EndMouseDragFromIcon destroys the last one.
                if (m_pParkedIcon != nullptr)
                    RemoveTile(std::move(m_pParkedIcon));
                m_pParkedIcon = std::move(tile);
            }
            else
            {
                RemoveTile(std::move(tile));
            }
        }
        m_vIdeaIcons = std::move(kept);
        // Cleared before the recursive call below, so that pass only does the full layout and does
        // not move anything.
        m_nScrollDelta = 0;

        // A jump of more than a screen left no tile: lay out afresh from the
        // first idea now rather than showing an empty page until the next pass.
        if (m_vIdeaIcons.empty())
        {
            // With no tiles left this pass takes the full-layout branch, and with the delta at 0
            // it recurses no further.
            LayoutPass(false);
            return;
        }

        if (!m_vIdeaIcons.empty())
        {
            // A row below.
            const int lastIndex = FindRecord(m_vIdeaIcons.back()->m_uuid);
            const int rowTop = m_vIdeaIcons.back()->getBottom() + kTileGap;
            if (lastIndex >= 0 && lastIndex + 1 < (int) m_vIdeas.size()
                && juce::Rectangle<int>(area.getX(), rowTop, area.getWidth(), kTileHeight).intersects(area))
            {
                int x = area.getX();
                int rowCategory = 0;
                bool first = true;
                for (size_t i = (size_t) lastIndex + 1; i < m_vIdeas.size(); ++i)
                {
                    auto tile = MakeTile(m_vIdeas[i]);
                    if (!first && tile->m_nCategory != rowCategory)
                        break;
                    const int w = TileWidth(*tile, area.getWidth());
                    if (x + w > area.getRight())
                        break;
                    if (first)
                        rowCategory = tile->m_nCategory;
                    first = false;
                    addAndMakeVisible(*tile);
                    tile->addListener(this);
                    tile->setBounds(x, rowTop, w, kTileHeight);
                    m_vIdeaIcons.push_back(std::move(tile));
                    x += w + kTileGap;
                }
            }

            // A row above.
            const int firstIndex = FindRecord(m_vIdeaIcons.front()->m_uuid);
            const int firstTop = m_vIdeaIcons.front()->getY();
            const int aboveTop = firstTop - kTileHeight - kTileGap;
            if (firstIndex > 0 && firstTop - kTileGap > area.getY()
                && juce::Rectangle<int>(area.getX(), aboveTop, area.getWidth(), kTileHeight).intersects(area))
            {
                const int category = GetCategory(m_vIdeas[(size_t) firstIndex - 1]);
                int start = firstIndex - 1;
                while (start > 0 && GetCategory(m_vIdeas[(size_t) start - 1]) == category)
                    --start;
                std::vector<std::unique_ptr<IdeaIconComponent>> row;
                int x = area.getX();
                for (int i = start; i < firstIndex; ++i)
                {
                    auto tile = MakeTile(m_vIdeas[(size_t) i]);
                    const int w = TileWidth(*tile, area.getWidth());
                    if (x + w > area.getRight())
                    {
                        row.clear();
                        x = area.getX();
                    }
                    row.push_back(std::move(tile));
                    x += w + kTileGap;
                }
                x = area.getX();
                for (auto& tile : row)
                {
                    const int w = TileWidth(*tile, area.getWidth());
                    addAndMakeVisible(*tile);
                    tile->addListener(this);
                    tile->setBounds(x, aboveTop, w, kTileHeight);
                    x += w + kTileGap;
                }
                m_vIdeaIcons.insert(m_vIdeaIcons.begin(), std::make_move_iterator(row.begin()),
                                    std::make_move_iterator(row.end()));
            }
        }
    }
    // The delta is cleared even when nothing moved, so a scroll asked for while no tiles are shown
    // is dropped. Selecting again marks any newly built tile of the selected idea.
    m_nScrollDelta = 0;
    SetSelectedIdea(m_selectedIdea);
}

// Deltas add up until the next layout pass applies them.
void IdeaSpaceComponent::ScrollBy(int pixels)
{
    m_nScrollDelta += pixels;
    UpdateIdeaSpace(Refresh::Layout);
    repaint();
}

void IdeaSpaceComponent::resized()
{
    m_header.setBounds(getLocalBounds().withHeight(IdeaSpaceHeaderComponent::kHeight));
    // A new width changes how rows wrap, so the tiles are rebuilt from the first record; a change
    // of height only lays them out again.
    if (getWidth() != m_nLastWidth)
        UpdateIdeaSpace(Refresh::Rebuild);
    else
        UpdateIdeaSpace(Refresh::Layout);
    m_nLastWidth = getWidth();
}

void IdeaSpaceComponent::setVisible(bool shouldBeVisible)
{
    UpdateIdeaSpace(Refresh::Layout);
    juce::Component::setVisible(shouldBeVisible);
}

// The uuid is stored even when no tile shows it, so a tile built later is marked by the
// SetSelectedIdea call at the end of LayoutPass.
void IdeaSpaceComponent::SetSelectedIdea(const juce::Uuid& uuid)
{
    if (auto* previous = FindTile(m_selectedIdea))
    {
        previous->m_bSelected = false;
        previous->repaint();
    }
    if (auto* next = FindTile(uuid))
    {
        next->m_bSelected = true;
        next->repaint();
    }
    m_selectedIdea = uuid;
    repaint();
}

void IdeaSpaceComponent::SetSelectedIdea(IdeaIconComponent* tile)
{
    SetSelectedIdea(tile != nullptr ? tile->m_uuid : juce::Uuid::null());
}

int IdeaSpaceComponent::GetIdea(juce::Uuid uuid, TDDatabase::IdeaProperties& out) const
{
    const int index = FindRecord(uuid);
    if (index < 0)
        return NotFound;
    // Copies from the cached list, without asking the database.
    out = m_vIdeas[(size_t) index];
    return Ok;
}

// Updates the cached record and its tile in place, without sorting or layout, so a renamed or
// recoloured idea keeps its place until the next reload even if its category changed.
void IdeaSpaceComponent::UpdateIdea(TDDatabase::IdeaProperties record)
{
    const auto uuid = browser::ParseIdeaUuid(record.uuid);
    const int index = FindRecord(uuid);
    if (index >= 0)
        m_vIdeas[(size_t) index] = record;
    if (auto* tile = FindTile(uuid))
    {
        tile->SetIdea(uuid, record.name, record.filename, record.icon, browser::ColourFromRecord(record.color),
                      GetCategory(record), GetSyncStatus(record));
        tile->repaint();
    }
    repaint();
}

void IdeaSpaceComponent::StartIdeaSync(const juce::Uuid& uuid)
{
    if (m_vIdeas.empty())
        return;
    // A null uuid means every idea: each record's uuid is recorded, including those without a
    // tile, and each shown tile is flagged. A specific uuid is recorded only when its tile is
    // shown. Each call starts the 50 ms spinner again.
    if (uuid.isNull())
    {
        for (const auto& record : m_vIdeas)
            m_vSyncingIdeas.push_back(browser::ParseIdeaUuid(record.uuid));
        for (auto& tile : m_vIdeaIcons)
        {
            tile->m_bSyncing = true;
            tile->repaint();
        }
    }
    else if (auto* tile = FindTile(uuid))
    {
        m_vSyncingIdeas.push_back(uuid);
        tile->m_bSyncing = true;
        tile->repaint();
    }
    startTimer(kSpinnerTimer, 50);
}

void IdeaSpaceComponent::OnDownloadIdeaEnd(const juce::Uuid& uuid)
{
    // A null uuid ends every sync. A specific one is handled only if it is listed: the record's
    // isLocal is checked against the disk again, its tile takes the new status, and one occurrence
    // is erased.
    if (uuid.isNull())
    {
        for (auto& tile : m_vIdeaIcons)
        {
            tile->m_bSyncing = false;
            tile->repaint();
        }
        m_vSyncingIdeas.clear();
    }
    else
    {
        auto it = std::find(m_vSyncingIdeas.begin(), m_vSyncingIdeas.end(), uuid);
        if (it != m_vSyncingIdeas.end())
        {
            auto status = IdeaIconComponent::SyncStatus::InSync;
            const int index = FindRecord(uuid);
            if (index >= 0)
            {
                auto& record = m_vIdeas[(size_t) index];
                record.isLocal = IsLocalOnDisk(record);
                status = GetSyncStatus(record);
            }
            if (auto* tile = FindTile(uuid))
            {
                tile->m_bSyncing = false;
                tile->m_syncStatus = status;
                tile->repaint();
            }
            m_vSyncingIdeas.erase(it);
            repaint();
        }
    }
    // The spinner stops only once no idea is left syncing.
    if (m_vSyncingIdeas.empty())
    {
        stopTimer(kSpinnerTimer);
        repaint();
    }
}

void IdeaSpaceComponent::OnUploadIdeaEnd(const juce::Uuid& uuid)
{
    // Sets the tile to in sync without consulting m_vSyncingIdeas or the cached record.
    if (auto* tile = FindTile(uuid))
    {
        tile->m_syncStatus = IdeaIconComponent::SyncStatus::InSync;
        tile->repaint();
    }
    repaint();
}

void IdeaSpaceComponent::NewButtonClicked()
{
    CallListeners([](Listener* l) { l->NewIdea(); });
}

void IdeaSpaceComponent::SortChanged()
{
    // The new sort is saved to the config before the reload that applies it.
    m_nSort = m_header.m_nSort;
    if (auto* config = IAppConfig::GetInstance())
        config->SetIdeaSpaceSort(m_nSort);
    UpdateIdeaSpace(Refresh::Reload);
    repaint();
}

void IdeaSpaceComponent::SearchChanged(const std::string& text)
{
    m_strSearch = text;
    // Each keystroke starts the 500 ms timer over, so one reload runs after typing pauses.
    startTimer(kSearchTimer, 500);
}

void IdeaSpaceComponent::DeleteAllIdeas()
{
    if (m_pController != nullptr)
        m_pController->DeleteIdea(juce::Uuid::null(), false, false);
}

void IdeaSpaceComponent::ResyncIdeas()
{
    if (m_pController == nullptr)
        return;
    auto* cloud = m_pController->GetCloudSyncController();
    if (cloud == nullptr)
        return;
    // The open model is saved before the sync prompt is shown.
    m_pController->SaveModelBeforeSync();
    cloud->PromptSyncIdeasWithCloud(juce::Uuid::null(), true, 0, true);
}

void IdeaSpaceComponent::SearchFocusChanged(bool focused)
{
    // The main window hides its notices while the user types a search.
    CallListeners([focused](Listener* l) { l->IdeaSpaceSearchFocusChanged(focused); });
}

// May be called off the message thread. There the reload is posted as a message holding m_self, so
// UpdateIdeaSpace only ever runs on the message thread.
void IdeaSpaceComponent::DatabaseUpdated()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        UpdateIdeaSpace(Refresh::Reload);
        return;
    }
    (new IdeaDatabaseMessage(m_self))->post();
}

void IdeaSpaceComponent::timerCallback(int timerID)
{
    if (timerID == kSpinnerTimer)
    {
        for (auto& tile : m_vIdeaIcons)
            if (tile->m_bSyncing)
                tile->AdvanceWaitSpinner();
        repaint();
    }
    else if (timerID == kLibraryTimer)
    {
        OpenLibraryAgain();
    }
    else if (timerID == kSearchTimer)
    {
        stopTimer(kSearchTimer);
        UpdateIdeaSpace(Refresh::Reload);
        repaint();
    }
    else if (timerID == kInertiaTimer)
    {
        // Velocity decays by 0.1% per 30 ms tick and is truncated toward zero, so it drops by at
        // least one pixel per tick: 40 becomes 39 and -40 becomes -39, which always reaches 0 and
        // stops the timer.
        m_nScrollVelocity = (int) ((float) m_nScrollVelocity * 0.999f);
        if (m_nScrollVelocity == 0)
        {
            stopTimer(kInertiaTimer);
            return;
        }
        ScrollBy(m_nScrollVelocity);
    }
}

void IdeaSpaceComponent::IdeaClicked(IdeaIconComponent* tile)
{
    if (tile == nullptr)
        return;
    // A tap on the selected tile only reports IdeaLoaded and opens nothing again.
    if (tile->m_uuid == m_selectedIdea)
    {
        CallListeners([](Listener* l) { l->IdeaLoaded(); });
        return;
    }
    const int index = FindRecord(tile->m_uuid);
    if (index < 0 || m_pController == nullptr)
        return;
    // The record and name are copies, and the tile is watched through a SafePointer, so they stay
    // usable whatever the controller calls do to the list and the tiles.
    const auto record = m_vIdeas[(size_t) index];
    const auto name = record.name;
    auto* config = IAppConfig::GetInstance();
    const auto files = browser::GetIdeaFiles(record, GetIdeasFolder());
    juce::Component::SafePointer<IdeaIconComponent> safeTile(tile);

    // Whatever the tap does, the open idea is closed first; one whose
    // changes cannot be saved stays open, its tile selected and named, and
    // the controller has told the user why (WriteFailed).
    auto selectWithoutOpening = [this, &safeTile, &name] {
        if (m_pController->UnloadModel() != Ok)
            return;
        SetSelectedIdea(safeTile.getComponent() != nullptr ? safeTile->m_uuid : juce::Uuid::null());
        CallListeners([&name](Listener* l) { l->IdeaSelected(name); });
    };

    // A record whose stored file name is not its uuid's document is never
    // opened: it is only selected, like an idea that is not on this device.
    if (!files.valid || config == nullptr || !files.folder.isDirectory())
    {
        selectWithoutOpening();
        return;
    }

    // A rendered audio file named after the document, in the audio folder with the configured
    // extension, takes priority: if it exists, a preview model is opened instead of the document.
    const auto preview = files.audioFolder.getChildFile(files.document.getFileNameWithoutExtension())
                             .withFileExtension(config->GetRenderAudioFileExt());
    const auto uuid = tile->m_uuid;
    if (preview.existsAsFile())
    {
        // After WriteFailed the selection stays as it was; any other result selects the tile.
        if (m_pController->NewPreviewModel(preview.getFullPathName(), juce::String::fromUTF8(name.c_str()))
            == WriteFailed)
            return;
        SetSelectedIdea(uuid);
    }
    else if (files.document.existsAsFile())
    {
        // When the document is already in use, a warning is shown and the selection is left
        // unchanged.
        const auto result = m_pController->CreateOrLoadModel(files.document.getFullPathName(), true, uuid, false);
        if (result == InUse)
        {
            m_pController->ShowMessageBox(ITDController::Message, juce::MessageBoxIconType::WarningIcon, "Idea In Use",
                                          "Cannot open idea '" + juce::String::fromUTF8(name.c_str())
                                              + "' because it is already in use by another Tidemark instance.",
                                          nullptr);
            return;
        }
        if (result == WriteFailed)
            return;
        SetSelectedIdea(uuid);
    }
    else
    {
        selectWithoutOpening();
    }
}

void IdeaSpaceComponent::IdeaPropsInvoked(IdeaIconComponent* tile)
{
    if (tile == nullptr)
        return;
    const auto uuid = tile->m_uuid;
    CallListeners([&uuid](Listener* l) { l->PropertyPageInvoked(uuid); });
}

void IdeaSpaceComponent::StartForwardMouseDragFromIcon(const juce::MouseEvent& e)
{
    // Drags that start on a tile arrive here in this component's coordinates, so dragging over
    // tiles scrolls the page.
    mouseDown(e.getEventRelativeTo(this));
}

void IdeaSpaceComponent::ForwardMouseDragFromIcon(const juce::MouseEvent& e)
{
    mouseDrag(e.getEventRelativeTo(this));
}

// The parked tile is destroyed once the gesture ends, and inertia continues the scroll.
void IdeaSpaceComponent::EndMouseDragFromIcon()
{
    if (m_pParkedIcon != nullptr)
        RemoveTile(std::move(m_pParkedIcon));
    startTimer(kInertiaTimer, 30);
}

void IdeaSpaceComponent::mouseDown(const juce::MouseEvent& e)
{
    // A click before the controller is set only stops the scrolling.
    if (m_pController != nullptr && m_pController->GetBlurbLocation() == ITDController::SyncButton)
        m_pController->HideBlurbMessage();
    // Remembers where the drag starts and stops any scroll still coasting.
    m_ptLastMouse = e.getPosition();
    stopTimer(kInertiaTimer);
}

void IdeaSpaceComponent::mouseDrag(const juce::MouseEvent& e)
{
    if (m_vIdeaIcons.empty())
        return;
    const auto position = e.getPosition();
    // Dragging up by 10 px adds +10, which moves the tiles up. The velocity is the mean of the old
    // velocity and the pending delta: from 0 with a 10 px step it is 5, and with another 10 it is
    // 7.
    m_nScrollDelta += m_ptLastMouse.y - position.y;
    m_nScrollVelocity = (int) ((m_nScrollVelocity + m_nScrollDelta) * 0.5);
    m_ptLastMouse = position;
    UpdateIdeaSpace(Refresh::Layout);
    repaint();
}

void IdeaSpaceComponent::mouseUp(const juce::MouseEvent&)
{
    // Inertia starts only while tiles are shown.
    if (!m_vIdeaIcons.empty())
        startTimer(kInertiaTimer, 30);
}

void IdeaSpaceComponent::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Each wheel event scrolls a fixed 30 px, whatever its size.
    ScrollBy(wheel.deltaY > 0.0f ? -30 : 30);
}

// The text is empty while tiles are shown. Otherwise an unavailable library is reported first,
// then a search with no match, then an empty library.
juce::String IdeaSpaceComponent::GetEmptyStateText() const
{
    if (!m_vIdeaIcons.empty())
        return {};
    if (m_libraryUnavailable)
        return "The idea library could not be opened, so your ideas cannot be listed here. They are still on "
               "the disk. If the disk is full, free some space: the library opens again on its own.";
    if (!m_strSearch.empty())
        return "No idea matches \"" + juce::String::fromUTF8(m_strSearch.c_str()) + "\".";
    return "No ideas yet. Start one with the + button.";
}

juce::Rectangle<int> IdeaSpaceComponent::GetCategoryLabelBox(int top)
{
    // Static and column-relative: the box sits 4 px below the given top and 8 px narrower than the
    // category column.
    return { 6, top + 4, kCategoryColumn - 8, 24 };
}

juce::Font IdeaSpaceComponent::GetCategoryLabelFont()
{
    // The widest label is a month's short name (a first letter is narrower);
    // the font shrinks until every one fits the column, so none is cut.
    juce::Font font(20.0f);
    const int room = GetCategoryLabelBox(0).getWidth();
    float widest = 0.0f;
    for (int month = 0; month < 12; ++month)
        widest = std::max(widest, font.getStringWidthFloat(juce::String(browser::GetCategoryName(month, 1))));
    if (widest > (float) room)
        font.setHeight(std::floor(20.0f * (float) room / widest * 10.0f) / 10.0f);
    return font;
}

void IdeaSpaceComponent::paint(juce::Graphics& g)
{
    g.fillAll(kColorBackground);
    if (m_vIdeaIcons.empty())
    {
        // Nothing to show says so, rather than leaving a blank page.
        const auto text = GetEmptyStateText();
        // As many lines as a narrow page needs.
        auto area = getLocalBounds().withTop(m_header.getBottom() + 30).reduced(20, 0);
        g.setColour(kColorText);
        g.setFont(juce::Font(17.0f));
        // Wraps over at most kEmptyStateLines lines; a minimum horizontal scale of 1.0 means the
        // text is never squeezed to fit.
        g.drawFittedText(text, area, juce::Justification::centredTop, kEmptyStateLines, 1.0f);
        return;
    }
    // Each category gets one label, at the top of its highest visible tile. A tile within 20 px
    // below the header pins its label to the header's bottom edge, so the label stays readable
    // while its rows slide under the header. Categories without a visible tile get no label.
    const int headerBottom = m_header.getBottom();
    std::vector<std::pair<int, int>> labels; // category, y
    for (const auto& tile : m_vIdeaIcons)
    {
        if (!tile->isVisible())
            continue;
        const int category = tile->m_nCategory;
        int y = tile->getY();
        if (y <= headerBottom + 20)
            y = headerBottom;
        auto it = std::find_if(labels.begin(), labels.end(), [category](const auto& l) { return l.first == category; });
        if (it == labels.end())
            labels.emplace_back(category, y);
        else
            it->second = std::min(it->second, y);
    }
    g.setColour(kColorText);
    g.setFont(GetCategoryLabelFont());
    for (const auto& [category, y] : labels)
    {
        const auto text = juce::String::fromUTF8(GetCategoryName(category).c_str());
        // Categories whose name is empty get no label.
        if (text.isNotEmpty())
            g.drawText(text, GetCategoryLabelBox(y), juce::Justification::topLeft, false);
    }
}
} // namespace td
