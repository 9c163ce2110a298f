/*
 * Names and lists the files a sync pass touches. It parses idea uuid text, and builds idea,
 * document, summary and asset paths, joining plain names directly instead of letting juce::File
 * parse them. It lists folders with POSIX readdir and stat, and checks a download address against
 * the service's own host. FolderHandle keeps one open directory descriptor and its path prefix, so
 * that stat calls on paths under that folder can be made relative to the descriptor. The free
 * functions share no state.
 */
#include "CloudSyncNames.h"

#include "Core/FileHelpers.h"
#include "Model/IdeaJsonFiles.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace td
{
// IsIdeaUuidText is the idea library's own (Database/IdeaSummaryReader.cpp):
// one rule for uuid text on both sides.

Result ParseIdeaUuid(const juce::String& text, juce::Uuid& uuid)
{
    // Accepts the dashed 36-character form and the compact form alike; dashes are removed only
    // when they sit exactly at positions 8, 13, 18 and 23, so other dashed text is left for
    // IsIdeaUuidText to refuse.
    auto compact = text.trim().toLowerCase();
    if (compact.length() == 36 && compact[8] == '-' && compact[13] == '-' && compact[18] == '-' && compact[23] == '-')
        compact = compact.removeCharacters("-");
    if (!IsIdeaUuidText(compact))
        return InvalidArgument;
    const juce::Uuid parsed(compact);
    // The round trip through juce::Uuid must reproduce the same text, so text that juce::Uuid
    // would read differently is refused, and so is the null uuid.
    if (parsed.isNull() || parsed.toString() != compact)
        return InvalidArgument;
    uuid = parsed;
    return Ok;
}

// Only takes the direct join when the folder path is non-empty and does not end in '/', and the
// name is safe and does not start with '~'; every other case goes through
// juce::File::getChildFile.
juce::File ChildOf(const juce::File& folder, const juce::String& name)
{
    const auto base = folder.getFullPathName();
    if (base.isEmpty() || base.endsWithChar('/') || !IsSafeFileName(name) || name.startsWithChar('~'))
        return folder.getChildFile(name);
    return juce::File::createFileWithoutCheckingPath(base + "/" + name);
}

juce::File GetIdeaFolderForUuid(const juce::File& ideasFolder, const juce::Uuid& uuid)
{
    return ideasFolder.getChildFile(uuid.toString());
}

// An empty or root folder path takes the parsing route; otherwise the result is
// "<base>/<uuid>/<uuid>.td", with the uuid's text used twice.
juce::File GetIdeaDocumentForUuid(const juce::File& ideasFolder, const juce::Uuid& uuid)
{
    const auto base = ideasFolder.getFullPathName();
    if (base.isEmpty() || base == juce::File::getSeparatorString())
        return GetIdeaFolderForUuid(ideasFolder, uuid).getChildFile(uuid.toString() + ".td");
    // A uuid's text is a plain name: the path needs no parsing (a pass names
    // the documents of thousands of ideas).
    const auto text = uuid.toString();
    return juce::File::createFileWithoutCheckingPath(base + "/" + text + "/" + text + ".td");
}

// Returns an empty File when the cache folder has no path or the summary name is unsafe, so
// callers must test the result before use.
juce::File NameSummaryFile(const juce::File& cacheFolder, const juce::File& document, bool cloudCopy)
{
    const auto name = GetIdeaJsonFileName(document, cloudCopy);
    if (cacheFolder.getFullPathName().isEmpty() || !IsSafeFileName(name))
        return {};
    // A safe name (no separators, not "." or "..") stays inside the folder
    // whatever the folder's own path leads through.
    const auto candidate = ChildOf(cacheFolder, name);
    // Refuses the candidate unless its parent is the cache folder itself and its name came through
    // unchanged.
    if (candidate.getParentDirectory() != cacheFolder || candidate.getFileName() != name)
        return {};
    return candidate;
}

// Matches by name suffix only; an empty suffix matches every entry but "." and "..". Results come
// in readdir order, and an unopenable folder yields an empty array.
juce::Array<juce::File> ListFolder(const juce::File& folder, const juce::String& suffix, bool directories)
{
    juce::Array<juce::File> found;
    const auto base = folder.getFullPathName();
    DIR* dir = base.isEmpty() ? nullptr : ::opendir(base.toRawUTF8());
    if (dir == nullptr)
        return found;
    const auto wanted = suffix.toStdString();
    const auto prefix = base.endsWithChar('/') ? base : base + "/";
    while (const dirent* entry = ::readdir(dir))
    {
        const std::string name(entry->d_name);
        if (name == "." || name == ".." || name.size() < wanted.size()
            || name.compare(name.size() - wanted.size(), wanted.size(), wanted) != 0)
            continue;
        // A name from the listing is a plain name: the path needs no parsing.
        const auto file = juce::File::createFileWithoutCheckingPath(prefix + juce::String::fromUTF8(name.c_str()));
        // The listing's type is trusted only for plain directories and regular files. Links and
        // unknown types are settled by stat, which follows links, so a link to a folder counts as
        // a directory and a broken link is skipped.
        bool isDirectory = entry->d_type == DT_DIR;
        bool known = entry->d_type == DT_DIR || entry->d_type == DT_REG;
        if (!known)
        {
            struct stat info
            {
            };
            if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0)
                continue;
            isDirectory = S_ISDIR(info.st_mode);
        }
        if (isDirectory == directories)
            found.add(file);
    }
    ::closedir(dir);
    return found;
}

// Follows links; anything that is not a directory counts as a file, and an empty path gives false.
bool ExistsAsFile(const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat info
    {
    };
    return path.isNotEmpty() && ::stat(path.toRawUTF8(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// If open fails, m_fd is -1, and Status then falls back to whole-path lookups.
FolderHandle::FolderHandle(const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    if (path.isEmpty())
        return;
    m_prefix = path.endsWithChar('/') ? path : path + "/";
    m_fd = ::open(path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

FolderHandle::~FolderHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// The relative lookup needs a path strictly longer than the prefix. The prefix is skipped by its
// UTF-8 byte length: with prefix "/a/b/", the path "/a/b/c/x.json" becomes fstatat(m_fd,
// "c/x.json").
bool FolderHandle::Status(const juce::File& file, struct stat& info, bool followLinks) const
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return false;
    const int flags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
    if (m_fd >= 0 && path.length() > m_prefix.length() && path.startsWith(m_prefix))
        return ::fstatat(m_fd, path.getCharPointer().getAddress() + m_prefix.getNumBytesAsUTF8(), &info, flags) == 0;
    return ::fstatat(AT_FDCWD, path.toRawUTF8(), &info, flags) == 0;
}

bool FolderHandle::ExistsAsFile(const juce::File& file) const
{
    struct stat info
    {
    };
    return Status(file, info, true) && !S_ISDIR(info.st_mode);
}

bool FolderHandle::LinkStatus(const juce::File& file, struct stat& info) const
{
    return Status(file, info, false);
}

namespace
{
// An empty suffix always matches.
bool EndsWith(const char* name, const std::string& suffix)
{
    const size_t length = std::strlen(name);
    return length >= suffix.size() && std::memcmp(name + length - suffix.size(), suffix.data(), suffix.size()) == 0;
}

// Adds the summaries of the open folder `dir` (named `path`) and of its
// sub-folders; takes the handle over and closes it.
void AddSummaryFiles(int dir, const juce::String& path, juce::Array<juce::File>& found)
{
    // fdopendir takes the descriptor over and closedir releases it; only on failure must it be
    // closed here.
    DIR* listing = ::fdopendir(dir);
    if (listing == nullptr)
    {
        ::close(dir);
        return;
    }
    static const std::string suffix(".json");
    const auto prefix = path.endsWithChar('/') ? path : path + "/";
    while (const dirent* entry = ::readdir(listing))
    {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        // Entries reported as links are neither added nor descended into, so this walk never
        // follows a link below the starting folder. Unknown types are mapped to DT_LNK unless
        // fstatat shows a directory or a regular file, so they are skipped the same way.
        auto type = entry->d_type;
        if (type != DT_DIR && type != DT_REG && type != DT_LNK)
        {
            // The listing does not say: asked without following a link.
            struct stat info
            {
            };
            if (::fstatat(dirfd(listing), name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_REG && EndsWith(name, suffix))
        {
            found.add(juce::File::createFileWithoutCheckingPath(prefix + juce::String::fromUTF8(name)));
        }
        else if (type == DT_DIR)
        {
            // Opened by name inside this folder, refused when it is a link
            // by now.
            const int sub = ::openat(dirfd(listing), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Recursion goes one level per sub-folder and holds one open descriptor for each level
            // on the current path.
            if (sub >= 0)
                AddSummaryFiles(sub, prefix + juce::String::fromUTF8(name), found);
        }
    }
    ::closedir(listing);
}
} // namespace

// The starting folder itself is opened without O_NOFOLLOW, so a link there is followed.
juce::Array<juce::File> ListSummaryFiles(const juce::File& folder)
{
    juce::Array<juce::File> found;
    const auto base = folder.getFullPathName();
    if (base.isEmpty())
        return found;
    const int dir = ::open(base.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0)
        AddSummaryFiles(dir, base, found);
    return found;
}

// Stops at the first match. Entries listed as directories are skipped at once; regular files match
// directly, and anything else is checked with fstatat following links.
bool FolderHasEntryEndingWith(const juce::File& folder, const juce::String& suffix)
{
    const auto base = folder.getFullPathName();
    DIR* dir = base.isEmpty() ? nullptr : ::opendir(base.toRawUTF8());
    if (dir == nullptr)
        return false;
    const auto wanted = suffix.toStdString();
    bool found = false;
    while (!found)
    {
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr)
            break;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0
            || !EndsWith(entry->d_name, wanted) || entry->d_type == DT_DIR)
            continue;
        // As ListFolder counts files: a link counts as what it leads to.
        struct stat info
        {
        };
        found = entry->d_type == DT_REG
                || (::fstatat(dirfd(dir), entry->d_name, &info, 0) == 0 && !S_ISDIR(info.st_mode));
    }
    ::closedir(dir);
    return found;
}

// Compares without case or leading dots, item by item in the ";"-separated list: extension ".WAV"
// with list "mp3; .wav" gives "wav" == "wav", true. An empty extension never matches.
bool IsAudioFileExtension(const juce::String& extension, const juce::String& audioExtensions)
{
    const auto ext = extension.trimCharactersAtStart(".").toLowerCase();
    if (ext.isEmpty())
        return false;
    juce::StringArray list;
    list.addTokens(audioExtensions, ";", "");
    for (auto item : list)
        if (item.trim().trimCharactersAtStart(".").toLowerCase() == ext)
            return true;
    return false;
}

Result ResolveIdeaAssetFile(const juce::File& document, const juce::String& name,
                            const juce::String& audioExtensions, juce::File& result)
{
    // Names that a shell or a file manager would read specially are refused
    // too, beyond what is unsafe as a path.
    if (!IsSafeFileName(name) || name.startsWithChar('.') || name.startsWithChar('~') || name.containsChar(':'))
        return InvalidArgument;
    const auto ideaFolder = document.getParentDirectory();
    auto folder = ideaFolder;
    // The document's own name stays in the idea folder even with an audio extension. The leading
    // "/" lets getFileExtension read the name as a plain file path.
    if (name != document.getFileName()
        && IsAudioFileExtension(juce::File::createFileWithoutCheckingPath("/" + name).getFileExtension(),
                                audioExtensions))
    {
        juce::File audio;
        if (ResolveChildFile(ideaFolder, "Audio", audio) != Ok)
            return InvalidArgument;
        folder = audio;
    }
    // The idea folder must exist before anything is made, so a missing idea gives NotFound rather
    // than a new folder.
    if (!ideaFolder.isDirectory())
        return NotFound;
    // Made inside the idea's folder only: gone meanwhile, it stays gone.
    if (!folder.isDirectory() && ::mkdir(folder.getFullPathName().toRawUTF8(), 0777) != 0 && errno != EEXIST)
        return errno == ENOENT ? NotFound : WriteFailed;
    juce::File child;
    // The resolved child must still lie inside the idea folder, even when it sits in the Audio
    // sub-folder.
    if (ResolveChildFile(folder, name, child) != Ok || !IsInsideFolder(ideaFolder, child))
        return InvalidArgument;
    result = child;
    return Ok;
}

namespace
{
// Splits "scheme://authority/..." strictly; false for anything else.
bool SplitAddress(const juce::String& address, juce::String& scheme, juce::String& host)
{
    const int schemeEnd = address.indexOf("://");
    // A missing "://" or an empty scheme both fail here.
    if (schemeEnd <= 0)
        return false;
    scheme = address.substring(0, schemeEnd).toLowerCase();
    const auto rest = address.substring(schemeEnd + 3);
    int end = rest.length();
    // The authority ends at the first '/', '?' or '#', whichever comes first.
    for (const char stop : {'/', '?', '#'})
    {
        const int at = rest.indexOfChar(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    const auto authority = rest.substring(0, end);
    // "user:password@host" names a host a reader may not see; a backslash is
    // read as a separator by some parsers.
    if (authority.isEmpty() || authority.containsChar('@') || authority.containsChar('\\'))
        return false;
    // A bracketed IPv6 host keeps its brackets, as in "[::1]". Otherwise the host is the text
    // before the first ':': "Example.com:8443" gives host "example.com" and port ":8443".
    if (authority.startsWithChar('['))
        host = authority.upToFirstOccurrenceOf("]", true, false);
    else
        host = authority.upToFirstOccurrenceOf(":", false, false);
    host = host.toLowerCase();
    if (host.isEmpty())
        return false;
    const auto port = authority.substring(host.length());
    // Whatever follows the host must be a colon and at most five digits.
    if (port.isNotEmpty()
        && (!port.startsWithChar(':') || port.length() > 6 || !port.substring(1).containsOnly("0123456789")))
        return false;
    return true;
}

bool IsLoopbackHost(const juce::String& host)
{
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}
} // namespace

bool IsAcceptableDownloadUrl(const juce::String& address, const juce::URL& serviceUrl)
{
    if (address.isEmpty() || address.length() > 4096)
        return false;
    // Any space, control character or DEL anywhere refuses the address before it is parsed.
    for (auto p = address.getCharPointer(); !p.isEmpty(); ++p)
        if (*p <= 0x20 || *p == 0x7f)
            return false;
    juce::String scheme, host, serviceScheme, serviceHost;
    if (!SplitAddress(address, scheme, host) || !SplitAddress(serviceUrl.toString(false), serviceScheme, serviceHost))
        return false;
    if (host != serviceHost)
        return false;
    if (scheme == "https")
        return true;
    return scheme == "http" && serviceScheme == "http" && IsLoopbackHost(serviceHost);
}
} // namespace td
