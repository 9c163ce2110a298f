#pragma once

// The IdeaSpace page: every idea of the library as a tile (icon, colour,
// name, badge), in the order the user chose, filtered by the search text,
// grouped into labelled categories, under the header. Only tiles that meet
// the visible area exist; rows come and go while the user scrolls.

#include "Database/IDatabaseController.h"
#include "Database/IdeaProperties.h"
#include "UI/Browser/IdeaIconComponent.h"
#include "UI/Browser/IdeaSpaceHeaderComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace td
{
class ITDController;

class IdeaSpaceComponent : public juce::Component,
                           public IdeaSpaceHeaderComponent::Listener,
                           public juce::MultiTimer,
                           public IdeaIconComponent::Listener,
                           public IDatabaseController::Listener
{
public:
    enum class Refresh : int
    {
        Layout = 0,
        Reload = 1,
        Rebuild = 2
    };

    static constexpr int kSpinnerTimer = 1;
    static constexpr int kSearchTimer = 2;
    static constexpr int kInertiaTimer = 3;
    // While the library cannot be opened (its disk full), it is tried again
    // this often.
    static constexpr int kLibraryTimer = 4;
    static constexpr int kLibraryRetryMs = 5000;
    // Lines the text of an empty page may take at most.
    static constexpr int kEmptyStateLines = 12;
    static constexpr int kCategoryColumn = 40;
    static constexpr int kTileHeight = 80;
    static constexpr int kTileGap = 20;

    // The box a category label (a month or a first letter) is drawn in at
    // the left of its first tile, and the font that fits every label's text
    // into that box's width (20 px high where the box allows it).
    static juce::Rectangle<int> GetCategoryLabelBox(int top);
    static juce::Font GetCategoryLabelFont();

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void NewIdea() = 0;
        virtual void IdeaSelected(std::string ideaName) = 0;
        virtual void IdeaLoaded() = 0;
        virtual void PropertyPageInvoked(const juce::Uuid& uuid) = 0;
        virtual void IdeaSpaceSearchFocusChanged(bool focused) = 0;
    };

    // Reloads its browser on the message thread; never reaches a browser
    // that has gone.
    class IdeaDatabaseMessage : public juce::CallbackMessage
    {
    public:
        explicit IdeaDatabaseMessage(juce::Component::SafePointer<IdeaSpaceComponent> browser)
            : m_browser(std::move(browser))
        {
        }
        void messageCallback() override;

    private:
        juce::Component::SafePointer<IdeaSpaceComponent> m_browser;
    };

    IdeaSpaceComponent();
    ~IdeaSpaceComponent() override;

    void SetController(ITDController* controller);
    ITDController* GetController() const noexcept { return m_pController; }

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    void UpdateIdeaSpace(Refresh refresh);

    void SetSelectedIdea(const juce::Uuid& uuid);
    void SetSelectedIdea(IdeaIconComponent* tile);
    juce::Uuid GetSelectedIdea() const { return m_selectedIdea; }
    // 0 and the listed record, or 9 when no listed record has that uuid.
    int GetIdea(juce::Uuid uuid, TDDatabase::IdeaProperties& out) const;
    void UpdateIdea(TDDatabase::IdeaProperties record);

    void StartIdeaSync(const juce::Uuid& uuid);
    void OnDownloadIdeaEnd(const juce::Uuid& uuid);
    void OnUploadIdeaEnd(const juce::Uuid& uuid);

    int GetCategory(const TDDatabase::IdeaProperties& record) const;
    std::string GetCategoryName(int category) const;
    IdeaIconComponent::SyncStatus GetSyncStatus(const TDDatabase::IdeaProperties& record) const;

    // ---- header ----
    void NewButtonClicked() override;
    void SortChanged() override;
    void SearchChanged(const std::string& text) override;
    void DeleteAllIdeas() override;
    void ResyncIdeas() override;
    void SearchFocusChanged(bool focused) override;

    // ---- library ----
    void DatabaseUpdated() override;

    void timerCallback(int timerID) override;

    // ---- tiles ----
    void IdeaClicked(IdeaIconComponent* tile) override;
    void IdeaPropsInvoked(IdeaIconComponent* tile) override;
    void StartForwardMouseDragFromIcon(const juce::MouseEvent& e) override;
    void ForwardMouseDragFromIcon(const juce::MouseEvent& e) override;
    void EndMouseDragFromIcon() override;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void setVisible(bool shouldBeVisible) override;
    void paint(juce::Graphics&) override;
    void resized() override;

    // The area the tiles live in.
    juce::Rectangle<int> GetTileArea() const;
    // Scrolls by pixels (positive: towards later ideas) and lays out.
    void ScrollBy(int pixels);

    IdeaSpaceHeaderComponent& GetHeader() noexcept { return m_header; }
    const std::vector<TDDatabase::IdeaProperties>& GetListedIdeas() const noexcept { return m_vIdeas; }
    const std::vector<std::unique_ptr<IdeaIconComponent>>& GetTiles() const noexcept { return m_vIdeaIcons; }
    IdeaIconComponent* FindTile(const juce::Uuid& uuid) const;
    int GetSort() const noexcept { return m_nSort; }
    const std::string& GetSearchText() const noexcept { return m_strSearch; }
    // The line shown where the tiles would be when there are none (an empty
    // library, a search that matches nothing, a library that cannot be
    // opened); empty while tiles show.
    juce::String GetEmptyStateText() const;
    // The library could not be opened at the last reload.
    bool IsLibraryUnavailable() const noexcept { return m_libraryUnavailable; }
    int GetScrollVelocity() const noexcept { return m_nScrollVelocity; }
    const std::vector<juce::Uuid>& GetSyncingIdeas() const noexcept { return m_vSyncingIdeas; }
    // Queries run since construction (reloads that reached the library).
    int GetQueryCount() const noexcept { return m_queries; }
    // Retired tiles waiting for their delayed deletion (every browser).
    static size_t GetRetiredTileCount();

private:
    template <typename Fn>
    void CallListeners(Fn&& fn);

    std::unique_ptr<IdeaIconComponent> MakeTile(const TDDatabase::IdeaProperties& record);
    int TileWidth(const IdeaIconComponent& tile, int areaWidth) const;
    int FindRecord(const juce::Uuid& uuid) const;
    void RemoveTile(std::unique_ptr<IdeaIconComponent> tile);
    void RetireAllTiles();
    void LayoutPass(bool skipReload);
    void SetLibraryUnavailable(bool unavailable);
    void OpenLibraryAgain();
    bool IsLocalOnDisk(const TDDatabase::IdeaProperties& record) const;
    juce::File GetIdeasFolder() const;
    juce::File GetCacheFolder() const;

    juce::ListenerList<Listener> m_listeners;
    ITDController* m_pController = nullptr;
    std::vector<TDDatabase::IdeaProperties> m_vIdeas;
    std::vector<std::unique_ptr<IdeaIconComponent>> m_vIdeaIcons;
    std::unique_ptr<IdeaIconComponent> m_pParkedIcon;
    IdeaSpaceHeaderComponent m_header;
    int m_nScrollDelta = 0;
    int m_nScrollVelocity = 0;
    juce::Point<int> m_ptLastMouse;
    std::vector<juce::Uuid> m_vSyncingIdeas;
    juce::Uuid m_selectedIdea;
    int m_nLastWidth = 0;
    int m_nSort = 2;
    std::string m_strSearch;
    int m_queries = 0;
    bool m_libraryUnavailable = false;
    // Copied by library threads to post reloads (made on the message thread).
    const juce::Component::SafePointer<IdeaSpaceComponent> m_self { this };
    // The library this browser listens to.
    IDatabaseController* m_pDatabase = nullptr;
};
} // namespace td
