#include "Model/TDDocument.h"

#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Core/IAppConfig.h"
#include "Database/IDatabaseController.h"
#include "DSP/WaveEnvelope.h"
#include "Engine/AudioClip.h"
#include "Engine/Engine.h"
#include "Engine/IProcessorGraph.h"
#include "Model/ICloudSyncController.h"
#include "Model/IIdeaModelHost.h"
#include "Model/IdeaJsonFiles.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace td
{
namespace
{
const char* const kAdjectives[100] = {
    "small", "orange", "billowy", "cooing", "hapless", "fearful", "smooth", "therapeutic", "curly", "aromatic",
    "resolute", "elastic", "well-made", "brawny", "righteous", "daffy", "burly", "staking", "ceaseless", "lyrical",
    "automatic", "penitent", "laughable", "oceanic", "ill", "versed", "hesitant", "spiky", "psychedelic", "supreme",
    "makeshift", "abashed", "truthful", "dramatic", "diligent", "befitting", "sour", "envious", "right", "fretful",
    "various", "domineering", "oval", "wonderful", "robust", "dusty", "conscious", "magenta", "unbiased", "draconian",
    "beautiful", "yummy", "exciting", "gruesome", "vast", "awesome", "deadpan", "smoggy", "hollow", "mere",
    "narrow", "zesty", "spicy", "sweltering", "fresh", "chemical", "splendid", "learned", "talented", "axiomatic",
    "delicious", "utopian", "innocent", "adaptable", "icy", "valuable", "rich", "aspiring", "helpful", "techy",
    "traditional", "acceptable", "emotional", "responsible", "strict", "impossible", "automatic", "angry", "different",
    "sudden",
    "powerful", "rare", "desperate", "serious", "hardcore", "scary", "hysterical", "existing", "interesting", "subtle"};

const char* const kNouns[100] = {
    "gold", "division", "shape", "eggnog", "spiders", "run", "bite", "zoo", "yard", "reaction",
    "brick", "plate", "plot", "van", "cup", "duck", "sand", "sun", "vegetable", "education",
    "ocean", "system", "bells", "experience", "vest", "edge", "cars", "ticket", "walk", "crowd",
    "distance", "trip", "scene", "bell", "zebra", "shake", "money", "hour", "circle", "glass",
    "authority", "thought", "air", "engineering", "foundation", "night", "heart", "speaker", "success", "painting",
    "proposal", "reputation", "language", "chapter", "celebration", "development", "energy", "environment", "sympathy",
    "philosophy",
    "village", "basis", "knowledge", "poem", "agreement", "strategy", "finding", "chemistry", "ambition", "warning",
    "reflection", "personality", "pizza", "tech", "mode", "highway", "drawer", "statement", "judgment", "food",
    "problem", "lake", "meaning", "poet", "hospital", "industry", "truck", "breath", "tension", "passion",
    "excitement", "gate", "basket", "hut", "jam", "groove", "robot", "train", "guitar", "track"};

constexpr int kMaxNameDraws = 20;

juce::String FromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

std::string ToUtf8(const juce::String& text)
{
    return text.toStdString();
}

juce::File IdeasFolder()
{
    return juce::File(FromUtf8(IAppConfig::GetInstance()->GetIdeasFolder()));
}

// How the copy of one file of an idea went.
enum class FileCopy
{
    Copied,
    LeftOut, // a take being written: no part of the idea yet
    Failed
};

// Copies one file and tells whether every byte read reached the target (a
// full disk shows only when the buffered rest is flushed). A file that
// grows meanwhile is copied as far as it was read. A take being recorded
// holds an exclusive lock on its file until it is complete: it is left out
// (its recorder makes it a clip of the idea that records it). A file gone
// since the folder was listed (the temporary file of a peaks cache written
// meanwhile, renamed into place) is no part of the idea any more: it is
// left out too, and a clip's file that went is told by the caller.
FileCopy CopyFileWhole(const juce::File& from, const juce::File& to)
{
    const int fd = ::open(from.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
    {
        TD_DBG("TDDocument: a file gone from the idea since its folder was listed is left out of the copy: "
               << from.getFullPathName());
        return FileCopy::LeftOut;
    }
    if (fd < 0)
        return FileCopy::Failed;
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    {
        TD_DBG("TDDocument: a take still being written is left out of the copy: " << from.getFullPathName());
        return FileCopy::LeftOut;
    }
    juce::int64 copied = 0;
    {
        juce::FileOutputStream stream(to);
        if (!stream.openedOk())
            return FileCopy::Failed;
        stream.setPosition(0);
        stream.truncate();
        std::vector<char> buffer(64 * 1024);
        for (;;)
        {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return FileCopy::Failed;
            if (n == 0)
                break;
            if (!stream.write(buffer.data(), static_cast<size_t>(n)))
                return FileCopy::Failed;
            copied += n;
        }
        stream.flush();
        if (stream.getStatus().failed())
            return FileCopy::Failed;
    }
    return to.getSize() == copied ? FileCopy::Copied : FileCopy::Failed;
}

// A test's hook between the read of a copy's clips and the copy of its files.
std::mutex g_hookMutex;
std::function<void()> g_beforeFilesCopied;

std::function<void()> BeforeFilesCopiedHook()
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    return g_beforeFilesCopied;
}

// Copies a folder with its files and subfolders (what juce::File's
// copyDirectoryTo copies), failing when any file is not copied whole. A
// missing source is an empty folder. Takes being written are left out.
bool CopyFolderWhole(const juce::File& from, const juce::File& to)
{
    if (!to.isDirectory() && !to.createDirectory())
        return false;
    if (!from.isDirectory())
        return true;
    for (const auto& entry : juce::RangedDirectoryIterator(from, false, "*", juce::File::findFiles))
        if (CopyFileWhole(entry.getFile(), to.getChildFile(entry.getFile().getFileName())) == FileCopy::Failed)
            return false;
    for (const auto& entry : juce::RangedDirectoryIterator(from, false, "*", juce::File::findDirectories))
        if (!CopyFolderWhole(entry.getFile(), to.getChildFile(entry.getFile().getFileName())))
            return false;
    return true;
}
} // namespace

TDDocument::TDDocument(const juce::String& fileExtension, const juce::String& fileWildcard,
                       const juce::String& openTitle, const juce::String& saveTitle, const std::string& appName,
                       const std::string& appVersion)
    : juce::FileBasedDocument(fileExtension, fileWildcard, openTitle, saveTitle)
{
    IProcessorGraph::CreateProcessorGraph(&m_graph);
    m_random.setSeed(juce::Time::currentTimeMillis());
    m_compatibility.Init(kDocumentType, appName, appVersion, "1.0", "1.0", "1.0");
}

TDDocument::~TDDocument()
{
    if (m_graph != nullptr)
        IProcessorGraph::DestroyProcessorGraph(m_graph);
    m_graph = nullptr;
    if (m_idea != nullptr)
        m_idea->removeListener(this);
    m_idea.reset();
    m_ownEngine.reset();
}

void TDDocument::BindGraph(IEngine* engine)
{
    if (m_graph != nullptr)
        m_graph->SetEngineController(engine);
}

void TDDocument::UseOwnEngine()
{
    if (m_ownEngine == nullptr)
        m_ownEngine = std::make_unique<Engine>();
    BindGraph(m_ownEngine.get());
}

void TDDocument::SetController(IIdeaModelHost* controller)
{
    if (controller == m_controller)
        return;
    m_controller = controller;
    if (m_ownEngine != nullptr)
        return; // a temporary document keeps its own engine
    BindGraph(controller != nullptr ? controller->GetEngineController() : nullptr);
}

Result TDDocument::Initialize(const std::string& path)
{
    if (m_idea != nullptr)
        m_idea->removeListener(this);
    m_idea = std::make_unique<Idea>(m_graph);
    if (m_ownEngine != nullptr)
        m_idea->SetDetached(true);

    Result result = Ok;
    juce::File file;
    const bool newIdea = path.empty();
    if (!newIdea)
        file = juce::File(FromUtf8(path));
    else
    {
        const juce::File folder = IdeasFolder().getChildFile(m_idea->GetAttributes().GetUuidText());
        if (!folder.isDirectory() && !folder.createDirectory())
        {
            TD_DBG("ERROR: TDDocument::Initialize could not create " << folder.getFullPathName());
            result = WriteFailed;
        }
        file = folder.getChildFile(m_idea->GetAttributes().GetUuidText() + ".td");
    }
    setFile(file);

    Idea::IdeaAttributes& attributes = m_idea->GetAttributes();
    if (newIdea)
    {
        juce::String name = RandomIdeaName(m_random);
        if (m_controller != nullptr)
        {
            if (IDatabaseController* library = m_controller->GetDatabaseController())
            {
                // At most kMaxNameDraws further names; the last one stays
                // even when the library still knows it.
                for (int draws = 0; !library->IsUniqueIdeaName(ToUtf8(name)) && draws < kMaxNameDraws; ++draws)
                    name = RandomIdeaName(m_random);
            }
        }
        attributes.SetName(ToUtf8(name));
        CreateNameMarker();

        if (m_controller != nullptr)
        {
            const std::vector<std::string> icons = m_controller->GetIdeaIconNames();
            if (!icons.empty())
                attributes.SetIconFileName(icons[static_cast<size_t>(m_random.nextInt(static_cast<int>(icons.size())))]);
            const std::vector<juce::Colour> colours = m_controller->GetIconColors();
            if (!colours.empty())
            {
                const juce::Colour c = colours[static_cast<size_t>(m_random.nextInt(static_cast<int>(colours.size())))];
                attributes.SetColor(c.getRed() + c.getGreen() * 256 + c.getBlue() * 65536);
            }
        }
    }

    const juce::File audio = file.getSiblingFile(kAudioFolderName);
    if (!audio.isDirectory() && !audio.createDirectory())
    {
        TD_DBG("ERROR: TDDocument::Initialize could not create " << audio.getFullPathName());
        result = WriteFailed;
    }

    // The bare document name: the summary travels to other devices.
    attributes.SetFileName(ToUtf8(file.getFileName()));
    m_idea->SetAudioFolder(ToUtf8(audio.getFullPathName()));
    const juce::Time now = juce::Time::getCurrentTime();
    attributes.SetModificationTime(now);
    attributes.SetCreationTime(now);
    m_idea->addListener(this);
    return result;
}

Result TDDocument::LoadFromFile(const juce::File& file)
{
    return loadFrom(file, false, false).wasOk() ? Ok : Unavailable;
}

Result TDDocument::SaveToFile()
{
    const juce::Result r = saveDocument(getFile());
    if (r.failed())
        return WriteFailed;
    setChangedFlag(false);
    return Ok;
}

juce::String TDDocument::getDocumentTitle()
{
    return m_idea != nullptr ? FromUtf8(m_idea->GetAttributes().GetName()) : juce::String();
}

juce::Result TDDocument::loadDocument(const juce::File& file)
{
    Result r = Failed;
    if (m_idea != nullptr)
    {
        r = Ok;
        try
        {
            KPSFileStreamTOC stream(file.getFullPathName().toStdString(), false, kChunkIdDocument, &r);
            if (r == Ok)
            {
                KPSPersistDDX ddx(&stream, false, true);
                r = ddx.Xfer(this);
            }
        }
        catch (const std::exception&)
        {
            r = Failed;
        }
    }

    if (m_idea != nullptr)
    {
        Idea::IdeaAttributes& attributes = m_idea->GetAttributes();
        attributes.SetModificationTime(file.getLastModificationTime());
        // The stored file name may come from another device: only the
        // idea's own "<uuid>.td" is kept, anything else becomes the name of
        // the file that was read.
        const juce::String stored = FromUtf8(attributes.GetFileName());
        if (stored != attributes.GetUuidText() + ".td")
        {
            if (stored.isNotEmpty() && r == Ok)
                TD_DBG("TDDocument::loadDocument replaced the stored file name " << stored);
            attributes.SetFileName(ToUtf8(file.getFileName()));
        }
    }

    if (r != Ok)
        return juce::Result::fail(kLoadErrorMessage);
    return juce::Result::ok();
}

bool TDDocument::IsInIdeasFolderLayout(const juce::File& file)
{
    const juce::String stem = file.getFileNameWithoutExtension();
    if (!IsSafeFileName(stem))
        return false;
    return file.getParentDirectory() == IdeasFolder().getChildFile(stem);
}

juce::Result TDDocument::saveDocument(const juce::File& file)
{
    if (!hasChangedSinceSaved())
        return juce::Result::ok();
    if (m_idea == nullptr)
        return juce::Result::fail(kSaveErrorMessage);

    Idea::IdeaAttributes& attributes = m_idea->GetAttributes();
    const std::string previousFileName = attributes.GetFileName();
    const juce::Time previousModificationTime = attributes.GetModificationTime();
    attributes.SetFileName(ToUtf8(file.getFileName()));

    Result r = Ok;
    std::vector<uint8_t> bytes;
    bool writtenInPlace = false; // a target that is no regular file
    {
        KPSFileStreamTOC stream(file.getFullPathName().toStdString(), true, kChunkIdDocument, &r);
        KPSPersistDDX ddx(&stream, true, true);
        r = ddx.Xfer(this);
        if (r != Ok)
            stream.Abandon();
        else if ((r = stream.TakeBytes(bytes)) == WrongState)
        {
            r = stream.Close();
            writtenInPlace = true;
        }
    }
    const bool inIdeasFolder = IsInIdeasFolderLayout(file);
    if (r == Ok && !writtenInPlace)
        r = ReplaceDocumentAndSummary(file, bytes, inIdeasFolder);

    if (r != Ok)
    {
        TD_DBG("ERROR: TDDocument::saveDocument failed (" << r << "): " << file.getFullPathName());
        attributes.SetFileName(previousFileName);
        attributes.SetModificationTime(previousModificationTime);
        SetIsDirty(true);
        return juce::Result::fail(kSaveErrorMessage);
    }

    // The committed document no longer refers to removed clips: their files go.
    for (int i = 0; i < m_idea->GetNumTracks(); ++i)
        m_idea->GetTrack(i)->GetAudioClips().DeletePendingFilesAfterSave();

    if (inIdeasFolder)
    {
        if (writtenInPlace)
            WriteSummaryAndMarker(file);
        else
            CreateNameMarker();
    }
    return juce::Result::ok();
}

Result TDDocument::ReplaceDocumentAndSummary(const juce::File& file, const std::vector<uint8_t>& bytes,
                                             bool withSummary)
{
    AtomicFileReplacement document(file);
    if (document.WriteContent(bytes.data(), bytes.size()) != Ok)
        return WriteFailed;
    if (!withSummary)
        return document.Commit();
    // The document reaches the disk while its summary is made.
    document.StartSync();

    // The summary carries the time of the document's file: its temporary's,
    // which the rename keeps.
    m_idea->GetAttributes().SetModificationTime(document.GetTemporaryFile().getLastModificationTime());
    const ResolvedFolder cache(juce::File(FromUtf8(IAppConfig::GetInstance()->GetIdeasCacheFolder())));
    juce::File summaryFile;
    juce::String text;
    if (!MakeSummary(file, cache, summaryFile, text))
    {
        TD_DBG("ERROR: TDDocument: refused the summary's place for " << file.getFileName());
        return document.Commit();
    }
    AtomicFileReplacement summary(summaryFile);
    if (WriteIdeaJsonContent(summary, text) != Ok)
    {
        TD_DBG("ERROR: TDDocument: the summary of " << file.getFileName() << " could not be written");
        return WriteFailed;
    }
    // The summary first: a save cut short between the two renames leaves
    // the old document under a summary that says "Modified", which only
    // uploads again what is there; the other order would leave the edit
    // under a summary that still calls it synced, and the next download
    // would overwrite it.
    return CommitAtomicFileReplacements({&summary, &document});
}

bool TDDocument::MakeSummary(const juce::File& file, const ResolvedFolder& cache, juce::File& summary,
                             juce::String& text)
{
    if (cache.ResolveChild(GetIdeaJsonFileName(file, false), summary) != Ok)
        return false;
    // The revision this document is based on: the one its summary names,
    // which moves only when this device fetches or sends a revision. The
    // cloud copy's moves with every listing of the service, also when the
    // newer revision it names is not fetched (a download held back for
    // unsaved work, or one still to come in the same pass); stamped with it,
    // this save would go up over the other device's version as if it had
    // been made on it. The cloud copy's only for an idea with no summary.
    int revision = 0;
    ICloudSyncController* cloud = m_controller != nullptr ? m_controller->GetCloudSyncController() : nullptr;
    const auto revisionOf = [&](bool cloudCopy) {
        return cloud != nullptr ? cloud->GetIdeaRevision(file, cloudCopy, revision, nullptr)
                                : GetIdeaRevision(file, cloudCopy, revision, nullptr, cache);
    };
    if (revisionOf(false) != Ok)
    {
        revision = 0;
        revisionOf(true);
    }
    juce::var json = m_idea->GetAttributes().ToJSONObject(false, revision);
    if (auto* object = json.getDynamicObject())
        object->setProperty("Modified", 1);
    text = IdeaJsonToText(json);
    return true;
}

void TDDocument::WriteSummaryAndMarker(const juce::File& file)
{
    m_idea->GetAttributes().SetModificationTime(file.getLastModificationTime());
    const ResolvedFolder cache(juce::File(FromUtf8(IAppConfig::GetInstance()->GetIdeasCacheFolder())));
    juce::File summary;
    juce::String text;
    if (!MakeSummary(file, cache, summary, text) || WriteIdeaJsonFile(summary, text) != Ok)
        TD_DBG("ERROR: TDDocument: the summary of " << file.getFileName() << " was not written");
    CreateNameMarker();
}

juce::String TDDocument::MakeNameMarkerName(const juce::String& ideaName)
{
    if (ideaName.trim().isEmpty())
        return {};
    // MakeSafeFileName falls back to "Untitled" for text that gives no
    // usable name; such an idea gets no marker.
    const juce::String name = MakeSafeFileName(ideaName, "Untitled");
    if (name == "Untitled" && ideaName.trim() != "Untitled")
        return {};
    return name;
}

juce::File TDDocument::GetNameMarkerFile() const
{
    if (m_idea == nullptr)
        return {};
    const juce::File document = getFile();
    if (document == juce::File())
        return {};
    const juce::String name = MakeNameMarkerName(FromUtf8(m_idea->GetAttributes().GetName()));
    // Never the document itself or the audio folder.
    if (name.isEmpty() || name.equalsIgnoreCase(document.getFileName()) || name.equalsIgnoreCase(kAudioFolderName))
        return {};
    juce::File marker;
    if (ResolveChildFile(document.getParentDirectory(), name, marker) != Ok)
        return {};
    return marker;
}

bool TDDocument::CreateNameMarker() const
{
    const juce::File marker = GetNameMarkerFile();
    if (marker == juce::File())
        return false;
    if (marker.existsAsFile())
        return true;
    if (marker.exists())
        return false;
    return marker.getParentDirectory().isDirectory() && marker.create().wasOk();
}

bool TDDocument::DeleteNameMarker(const juce::String& ideaName) const
{
    const juce::File document = getFile();
    const juce::String name = MakeNameMarkerName(ideaName);
    if (document == juce::File() || name.isEmpty() || name.equalsIgnoreCase(document.getFileName())
        || name.equalsIgnoreCase(kAudioFolderName))
        return false;
    juce::File marker;
    if (ResolveChildFile(document.getParentDirectory(), name, marker) != Ok)
        return false;
    // Only an empty plain file is a marker.
    if (!marker.existsAsFile() || marker.getSize() != 0)
        return false;
    return marker.deleteFile();
}

juce::String TDDocument::MakeDuplicateName(const juce::String& name, juce::Time now)
{
    juce::String base = name;
    const int open = base.indexOfChar('(');
    const int close = base.indexOfChar(')');
    if (open > 0 && close == base.length() - 1)
        base = base.substring(0, open).trimEnd();
    return base + " (" + now.toString(true, true, true, false) + ")";
}

juce::String TDDocument::RandomIdeaName(juce::Random& random)
{
    const int adjective = random.nextInt(100);
    const int noun = random.nextInt(100);
    return juce::String(kAdjectives[adjective]) + " " + kNouns[noun];
}

const char* const* TDDocument::GetAdjectives() noexcept
{
    return kAdjectives;
}

const char* const* TDDocument::GetNouns() noexcept
{
    return kNouns;
}

void TDDocument::RebaseClipsOntoAudioFolder()
{
    IEngine* engine = m_graph != nullptr ? m_graph->GetEngineController() : nullptr;
    const juce::File audio(FromUtf8(m_idea->GetAudioFolder()));
    for (int t = 0; t < m_idea->GetNumTracks(); ++t)
    {
        AudioClipVector& clips = m_idea->GetTrack(t)->GetAudioClips();
        for (int c = 0; c < clips.GetNumClips(); ++c)
        {
            AudioClip* clip = clips.GetClip(static_cast<unsigned>(c));
            if (clip == nullptr)
                continue;
            juce::File moved;
            if (ResolveChildFile(audio, FromUtf8(AudioClip::GetLastPathComponent(clip->GetFileName())), moved) != Ok)
            {
                // A clip that cannot live in the copy is dropped from it, never
                // left on the source's file.
                clip->ReleaseAudioFile();
                clip->ClearAllRegions();
                clip->MarkForDeletion(true);
                continue;
            }
            clip->SetFileName(ToUtf8(moved.getFullPathName()));
            if (engine != nullptr && moved.existsAsFile())
            {
                AudioClip::FileReader reader(CreateBufferedAudioReader(engine->GetAudioFormatManager(), moved));
                if (reader != nullptr)
                    clip->SetReader(reader, true);
            }
        }
        clips.RefreshSampleRange();
    }
}

juce::String TDDocument::MakeCopyStagingName(const juce::String& uuidText)
{
    return juce::String(kCopyStagingPrefix) + juce::String(static_cast<int>(::getpid())) + "-" + uuidText;
}

int TDDocument::Duplicate(juce::File& out, CopyFailure* why)
{
    if (why != nullptr)
        *why = CopyFailure::Files;
    if (m_idea == nullptr)
        return WriteFailed;
    const juce::File source = getFile();
    Idea::IdeaAttributes& attributes = m_idea->GetAttributes();

    // What the document stands for now: given back unchanged when the copy
    // cannot be made whole.
    const juce::Uuid sourceUuid = attributes.GetUuid();
    const std::string sourceName = attributes.GetName();
    const std::string sourceFileName = attributes.GetFileName();
    const juce::Time sourceModified = attributes.GetModificationTime();
    const juce::Time sourceCreated = attributes.GetCreationTime();
    const std::string sourceAudioFolder = m_idea->GetAudioFolder();
    const bool sourceChanged = hasChangedSinceSaved();

    const juce::Uuid uuid;
    const juce::String stem = uuid.toString();
    const juce::File ideas = IdeasFolder();
    const juce::File folder = ideas.getChildFile(stem);
    // The copy is built under a name no idea has and moved into place whole:
    // an interrupted copy never leaves an idea folder without its document.
    const juce::File staging = ideas.getChildFile(MakeCopyStagingName(stem));

    bool adopted = false;
    auto giveBack = [&](const char* what) {
        TD_DBG("ERROR: TDDocument::Duplicate of " << source.getFullPathName() << " failed: " << what);
        if (staging.isDirectory())
            staging.deleteRecursively();
        if (adopted)
        {
            attributes.SetUuid(sourceUuid);
            attributes.SetName(sourceName);
            attributes.SetFileName(sourceFileName);
            attributes.SetModificationTime(sourceModified);
            attributes.SetCreationTime(sourceCreated);
            m_idea->SetAudioFolder(sourceAudioFolder);
            RebaseClipsOntoAudioFolder();
            setFile(source);
            setChangedFlag(sourceChanged);
        }
        out = juce::File();
        return WriteFailed;
    };

    if (folder.exists() || staging.exists())
        return giveBack("the copy's folder is taken");
    if (!staging.createDirectory())
        return giveBack("no folder for the copy");
    const juce::File stagedAudio = staging.getChildFile(kAudioFolderName);
    const juce::File sourceAudio = source.getSiblingFile(kAudioFolderName);
    // The files the idea's clips opened (when the document was read) are
    // the ones a whole copy holds. One that went from the folder since (the
    // idea deleted on this device while the cloud's thread copies it) would
    // leave a copy that names a file it does not have: none is made.
    std::set<juce::String> opened;
    for (int t = 0; t < m_idea->GetNumTracks(); ++t)
    {
        AudioClipVector& clips = m_idea->GetTrack(t)->GetAudioClips();
        for (int c = 0; c < clips.GetNumClips(); ++c)
            if (const AudioClip* clip = clips.GetClip(static_cast<unsigned>(c));
                clip != nullptr && !clip->IsMarkedForDeletion() && clip->GetFileReader() != nullptr)
                if (const juce::File file(FromUtf8(clip->GetFileName())); file.getParentDirectory() == sourceAudio)
                    opened.insert(file.getFileName());
    }
    if (const auto hook = BeforeFilesCopiedHook())
        hook();
    if (!CopyFolderWhole(sourceAudio, stagedAudio))
        return giveBack("the audio could not be copied whole");
    for (const auto& name : opened)
        if (!stagedAudio.getChildFile(name).existsAsFile())
            return giveBack("a file of the idea went from its folder while it was copied");

    // From here the document stands for the copy.
    adopted = true;
    const juce::Time now = juce::Time::getCurrentTime();
    attributes.SetUuid(uuid);
    attributes.SetName(ToUtf8(MakeDuplicateName(FromUtf8(sourceName), now)));
    attributes.SetModificationTime(now);
    attributes.SetCreationTime(now);
    // The copy plays and edits its own files, never the source's.
    m_idea->SetAudioFolder(ToUtf8(stagedAudio.getFullPathName()));
    RebaseClipsOntoAudioFolder();
    const juce::File staged = staging.getChildFile(stem + ".td");
    setFile(staged);
    if (!saveDocument(staged).wasOk())
        return giveBack("the copy's document could not be written");
    if (std::rename(staging.getFullPathName().toRawUTF8(), folder.getFullPathName().toRawUTF8()) != 0)
        return giveBack("the copy could not be moved into place");

    out = folder.getChildFile(stem + ".td");
    const juce::File copyAudio = folder.getChildFile(kAudioFolderName);
    m_idea->SetAudioFolder(ToUtf8(copyAudio.getFullPathName()));
    RebaseClipsOntoAudioFolder();
    setFile(out);

    // Undoing a copy in place: the takes that moved into it go back, then
    // its folder goes. A take that cannot go back keeps the folder (its
    // recorder writes there; the take follows its idea when it stops).
    std::vector<std::pair<Track*, juce::File>> movedTakes; // and the folder each came from
    auto removePlaced = [&](const char* what) {
        bool takesBack = true;
        for (const auto& [track, from] : movedTakes)
            takesBack = track->MoveTakeInto(from) && takesBack;
        if (!takesBack)
            TD_DBG("ERROR: TDDocument::Duplicate: a take that runs could not be moved back; the copy's folder "
                   << folder.getFullPathName() << " stays for it");
        else if (folder.isDirectory() && folder.getParentDirectory() == ideas && !folder.isSymbolicLink())
            folder.deleteRecursively();
        return giveBack(what);
    };
    // A take that runs goes with the copy (its writer goes on through its
    // open descriptor), so that nothing done to the source's folder
    // meanwhile (a download, a tidy-up, a delete) reaches it. A copy it
    // cannot go with (another file system, a full disk) is not made: the
    // take would be left in the folder of an idea that is no longer open.
    for (int t = 0; t < m_idea->GetNumTracks(); ++t)
    {
        Track* track = m_idea->GetTrack(t);
        if (track == nullptr || !track->IsRecording())
            continue;
        const juce::File from = track->GetTakeFile().getParentDirectory();
        if (!track->MoveTakeInto(copyAudio))
        {
            if (why != nullptr)
                *why = CopyFailure::RunningTake;
            return removePlaced("a take that runs could not be moved into the copy");
        }
        movedTakes.emplace_back(track, from);
    }

    // Written again in place, with its summary and name marker.
    changed();
    if (!saveDocument(out).wasOk())
    {
        if (why != nullptr)
            *why = CopyFailure::Files;
        return removePlaced("the copy's summary could not be written");
    }
    if (why != nullptr)
        *why = CopyFailure::None;
    return Ok;
}

void TDDocument::SetBeforeFilesCopiedHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_beforeFilesCopied = std::move(hook);
}

int TDDocument::Duplicate(IIdeaModelHost* controller, const juce::File& source, juce::File& out)
{
    if (!source.existsAsFile())
        return NotFound;
    TDDocument document(".td", "*.td", {}, {}, "TidemarkPlugin", "1.0.0");
    document.UseOwnEngine();
    document.SetController(controller);
    document.Initialize(source.getFullPathName().toStdString());
    if (document.loadFrom(source, false, false).failed())
        return Unavailable;
    document.setFile(source);
    return document.Duplicate(out);
}

int TDDocument::LoadIdeaAttributesJSONString(IIdeaModelHost* controller, const juce::File& file, juce::String& out)
{
    TDDocument document(".td", "*.td", "Open Idea", "Save Idea", "TidemarkPlugin", "1.0.0");
    document.UseOwnEngine();
    document.SetController(controller);
    document.Initialize(file.getFullPathName().toStdString());
    if (document.loadFrom(file, false, false).failed() || document.GetIdea() == nullptr)
        return Failed;
    return document.GetIdea()->GetAttributes().ToJSONString(out, true);
}

void TDDocument::IdeaDirtied()
{
    if (m_controller != nullptr)
        m_controller->ModelChanged(true);
}

Result TDDocument::OnPersistBegin(KPSPersistDDX& ddx)
{
    juce::ignoreUnused(ddx);
    return Ok;
}

Result TDDocument::OnPersistEnd(KPSPersistDDX& ddx)
{
    juce::ignoreUnused(ddx);
    return Ok;
}

Result TDDocument::Persist(uint16_t schema, KPSPersistDDX& ddx)
{
    juce::ignoreUnused(schema);
    if (m_idea == nullptr)
        return Failed;
    TD_PERSIST_XFER(ddx.Xfer(&m_compatibility));
    TD_PERSIST_XFER(ddx.Xfer(m_idea.get()));
    return Ok;
}
} // namespace td
