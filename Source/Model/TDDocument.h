#pragma once

// The file-based document of one idea. It creates and owns the idea's
// processor graph and the td::Idea, lays out the idea's folder inside the
// ideas folder, gives new ideas a random two-word name, icon and colour,
// loads and saves the ".td" file (chunk 'docu': the header 'docc', then the
// idea), writes the idea JSON summary and the name marker beside every idea
// saved in the ideas folder, and duplicates ideas.
//
// Folder layout: <ideas folder>/<uuid>/<uuid>.td, <ideas folder>/<uuid>/<name
// marker> (an empty file named after the idea), <ideas folder>/<uuid>/Audio/;
// the device copy of the summary is <ideas cache folder>/<uuid>.json.
//
// Saving replaces the file crash-safely; the files of clips removed since the
// last save are deleted only once the new document has been committed. A
// failed save leaves the old file and the changed flag as they were. An idea
// in the ideas folder is replaced together with its summary: both files are
// written and synced before either is renamed, so a summary that cannot be
// written fails the save and leaves the old document and the old summary.
//
// Threads: the message thread, or the controller's idle worker thread while
// it autosaves. The static Duplicate and LoadIdeaAttributesJSONString may run
// on any thread: their temporary document runs on an engine of its own and
// never touches the open idea's transport or time manager.

#include "Core/Result.h"
#include "Model/Idea.h"
#include "Persist/KPSPersist.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace td
{
class IIdeaModelHost;
class IProcessorGraph;
class IEngine;
class ResolvedFolder;

class TDDocument : public juce::FileBasedDocument, public KPSPersistObject, public Idea::Listener
{
public:
    // Document type of the header: the four characters 'p=td'.
    static constexpr uint32_t kDocumentType = 0x703D7464;
    static constexpr const char* kAudioFolderName = "Audio";
    static constexpr const char* kLoadErrorMessage = "Error: Unable to load idea!";
    static constexpr const char* kSaveErrorMessage = "Error: Unable to save idea!";

    TDDocument(const juce::String& fileExtension, const juce::String& fileWildcard, const juce::String& openTitle,
               const juce::String& saveTitle, const std::string& appName, const std::string& appVersion);
    // Destroys the graph (every node of the idea), then the idea.
    ~TDDocument() override;

    TDDocument(const TDDocument&) = delete;
    TDDocument& operator=(const TDDocument&) = delete;

    // Stores the controller and binds the graph to its engine (or to none).
    void SetController(IIdeaModelHost* controller);
    IIdeaModelHost* GetController() const noexcept { return m_controller; }

    // Creates the idea and its folders. An empty path makes a new idea in a
    // folder named after its uuid in the ideas folder, with a random name,
    // icon and colour; otherwise the document file is `path` (load it next).
    // WriteFailed when a folder could not be made.
    Result Initialize(const std::string& path);

    Idea* GetIdea() const noexcept { return m_idea.get(); }
    IProcessorGraph* GetGraph() const noexcept { return m_graph; }

    // Loads the document file without a wait cursor or message box.
    Result LoadFromFile(const juce::File& file);
    // Saves to the document file without a modal loop and clears the
    // changed flag on success; WriteFailed (flag kept) otherwise.
    Result SaveToFile();

    // Turns this document into a copy of its idea: a new uuid and folder, a
    // name with the current date and time, the audio copied and every clip
    // moved onto the copy's files; then saves. A take still being recorded
    // into the audio folder is not copied (it is no clip yet: its recorder
    // makes it one of whichever idea it ends in): its file is renamed into
    // the copy's audio folder once the copy is in place, and the writer goes
    // on there. A file that grows while it is copied is copied as far as it
    // was read. The copy is built in a staging folder (MakeCopyStagingName)
    // and renamed into place once its audio and document are whole. 0;
    // WriteFailed when any file could not be copied or written, or a running
    // take could not be moved into the copy (another file system), and then
    // the document stands for its idea exactly as before, its takes where
    // they were, and no copy folder is left.
    // `why` (when given) says why no copy was made: a running take that
    // could not move into it, or any other file that could not be copied
    // or written.
    enum class CopyFailure
    {
        None,
        Files,
        RunningTake
    };
    int Duplicate(juce::File& out, CopyFailure* why = nullptr);
    // Staging folders of copies being built, in the ideas folder:
    // kCopyStagingPrefix, the building process's id, "-" and the copy's uuid.
    static constexpr const char* kCopyStagingPrefix = ".copying-";
    static juce::String MakeCopyStagingName(const juce::String& uuidText);
    // Copies an idea file that is not open: 0, NotFound (no such file),
    // Unavailable (it cannot be loaded) or WriteFailed.
    static int Duplicate(IIdeaModelHost* controller, const juce::File& source, juce::File& out);
    // For tests: runs on the copying thread once the idea's clips are known
    // and before its files are copied (empty: none).
    static void SetBeforeFilesCopiedHook(std::function<void()> hook);
    // The JSON summary with files of an idea file that is not open: 0, or
    // Failed when it cannot be loaded.
    static int LoadIdeaAttributesJSONString(IIdeaModelHost* controller, const juce::File& file, juce::String& out);

    // ---- Names --------------------------------------------------------------
    // The name marker's file name for an idea name: a single legal file name
    // (separators and control characters replaced); empty when the name
    // gives none.
    static juce::String MakeNameMarkerName(const juce::String& ideaName);
    // The name marker of this document's idea; a non-existent file when the
    // idea has no usable name or the document lies in no folder.
    juce::File GetNameMarkerFile() const;
    // Deletes the marker of the given name beside the document (and nothing
    // else); used when the idea is renamed.
    bool DeleteNameMarker(const juce::String& ideaName) const;
    // Creates the marker of the idea's current name when it is missing.
    bool CreateNameMarker() const;
    // "<name> (<date and time>)", replacing an earlier bracketed suffix.
    static juce::String MakeDuplicateName(const juce::String& name, juce::Time now);
    // An adjective, a blank and a noun.
    static juce::String RandomIdeaName(juce::Random& random);
    static const char* const* GetAdjectives() noexcept;
    static const char* const* GetNouns() noexcept;

    // The generator of new names, icons and colours (seeded from the clock).
    void SetRandomSeed(juce::int64 seed) { m_random.setSeed(seed); }

    // True when the file lies in <ideas folder>/<file name without extension>/.
    static bool IsInIdeasFolderLayout(const juce::File& file);

    // ---- juce::FileBasedDocument ---------------------------------------------
    juce::String getDocumentTitle() override;
    juce::Result loadDocument(const juce::File& file) override;
    juce::Result saveDocument(const juce::File& file) override;
    juce::File getLastDocumentOpened() override { return {}; }
    void setLastDocumentOpened(const juce::File& file) override { juce::ignoreUnused(file); }

    // ---- Idea::Listener --------------------------------------------------------
    void IdeaDirtied() override;

    // ---- Persistence ('docu') --------------------------------------------------
    Result OnPersistBegin(KPSPersistDDX& ddx) override;
    Result OnPersistEnd(KPSPersistDDX& ddx) override;
    Result Persist(uint16_t schema, KPSPersistDDX& ddx) override;
    Result NeedTOCEntry() override { return Failed; }
    uint16_t GetSchemaNumber() override { return 0; }
    uint32_t GetPersistID() override { return kChunkIdDocument; }

    const KPSDocCompatibility& GetCompatibility() const noexcept { return m_compatibility; }

private:
    // Temporary documents: a headless engine of their own for the graph.
    void UseOwnEngine();
    void BindGraph(IEngine* engine);
    void WriteSummaryAndMarker(const juce::File& file);
    // Replaces `file` with `bytes` and, `withSummary` (an idea in the ideas
    // folder), its summary with it (see above).
    Result ReplaceDocumentAndSummary(const juce::File& file, const std::vector<uint8_t>& bytes, bool withSummary);
    // The device copy of the summary of the idea saved as `file` and its
    // text, stamped with the cloud revision and as modified; false when the
    // copy's name is refused in the cache folder.
    bool MakeSummary(const juce::File& file, const ResolvedFolder& cache, juce::File& summary, juce::String& text);
    // Moves every clip of the idea onto the file of the same name in the
    // idea's current audio folder.
    void RebaseClipsOntoAudioFolder();

    IIdeaModelHost* m_controller = nullptr;
    IProcessorGraph* m_graph = nullptr;
    std::unique_ptr<Idea> m_idea;
    KPSDocCompatibility m_compatibility;
    juce::Random m_random;
    std::unique_ptr<IEngine> m_ownEngine;
};
} // namespace td
