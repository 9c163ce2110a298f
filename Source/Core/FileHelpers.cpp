#include "FileHelpers.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace td
{
bool IsSafeFileName(const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    if (name.toUTF8().sizeInBytes() - 1 > 255)
        return false;
    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

namespace
{
bool IsSymbolicLink(const juce::String& path)
{
    struct stat st {};
    return ::lstat(path.toRawUTF8(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The absolute path with every link resolved, or empty when the path (or,
// for a file that does not exist yet, its folder) cannot be resolved.
juce::String CanonicalPath(const juce::File& file)
{
    char buffer[PATH_MAX];
    if (::realpath(file.getFullPathName().toRawUTF8(), buffer) != nullptr)
        return juce::String::fromUTF8(buffer);
    if (errno != ENOENT || IsSymbolicLink(file.getFullPathName()))
        return {}; // a dangling link is not a file that does not exist yet
    const auto parent = file.getParentDirectory();
    if (parent == file)
        return {};
    const auto folder = CanonicalPath(parent);
    if (folder.isEmpty())
        return {};
    return folder.trimCharactersAtEnd("/") + "/" + file.getFileName();
}
} // namespace

bool IsInsideFolder(const juce::File& folder, const juce::File& file)
{
    // The folder may itself be a link (an ideas folder moved to another
    // disk): what counts is where its contents really are.
    if (folder.getFullPathName().isEmpty())
        return false;
    const auto base = CanonicalPath(folder);
    const auto target = CanonicalPath(file);
    if (base.isEmpty() || target.isEmpty())
        return false;
    const auto prefix = base.trimCharactersAtEnd("/") + "/";
    return target.startsWith(prefix) && target.length() > prefix.length();
}

Result ResolveChildFile(const juce::File& folder, const juce::String& name, juce::File& result)
{
    if (!IsSafeFileName(name) || folder.getFullPathName().isEmpty())
        return InvalidArgument;
    const juce::File candidate(folder.getFullPathName() + juce::File::getSeparatorString() + name);
    if (candidate.getParentDirectory() != folder || candidate.getFileName() != name)
        return InvalidArgument;
    // A child that is a link would lead reads, writes and deletes elsewhere.
    if (IsSymbolicLink(candidate.getFullPathName()) || !IsInsideFolder(folder, candidate))
        return InvalidArgument;
    result = candidate;
    return Ok;
}

juce::String MakeSafeFileName(const juce::String& text, const juce::String& fallback)
{
    juce::String out;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f || c == ':')
            out << '_';
        else
            out << juce::String::charToString(c);
    }
    out = out.trim();
    while (out.startsWithChar('.'))
        out = out.substring(1);
    // Cap at 200 bytes of UTF-8, leaving room for suffixes and extensions.
    while (out.toUTF8().sizeInBytes() - 1 > 200)
        out = out.dropLastCharacters(1);
    out = out.trim();
    if (!IsSafeFileName(out))
        return IsSafeFileName(fallback) ? fallback : juce::String("Untitled");
    return out;
}

// ---------------------------------------------------------------------------

AtomicFileReplacement::AtomicFileReplacement(const juce::File& target, int permissions)
    : m_target(target), m_permissions(permissions)
{
    const auto name = "." + target.getFileName() + ".tmp-" + juce::String::toHexString(juce::Random().nextInt64());
    m_temp = target.getParentDirectory().getChildFile(name);
    if (m_permissions < 0 && target.existsAsFile())
        m_permissions = GetFilePermissions(target);
    // Create it now so its mode is right before any content lands in it.
    const int mode = m_permissions >= 0 ? m_permissions : 0666;
    const int fd = ::open(m_temp.getFullPathName().toRawUTF8(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0)
    {
        if (m_permissions >= 0)
            ::fchmod(fd, static_cast<mode_t>(m_permissions));
        ::close(fd);
    }
}

AtomicFileReplacement::~AtomicFileReplacement()
{
    if (!m_done)
        Abandon();
}

Result AtomicFileReplacement::Commit()
{
    if (m_done)
        return WrongState;
    m_done = true;
    const int fd = ::open(m_temp.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        m_temp.deleteFile();
        return WriteFailed;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || std::rename(m_temp.getFullPathName().toRawUTF8(), m_target.getFullPathName().toRawUTF8()) != 0)
    {
        m_temp.deleteFile();
        return WriteFailed;
    }
    // Make the rename itself durable.
    const int dirFd = ::open(m_target.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0)
    {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return Ok;
}

void AtomicFileReplacement::Abandon()
{
    m_done = true;
    m_temp.deleteFile();
}

Result WriteFileAtomically(const juce::File& target, const void* data, size_t bytes, int permissions)
{
    return WriteFileAtomically(
        target, [&](juce::OutputStream& out) { return bytes == 0 || out.write(data, bytes); }, permissions);
}

Result WriteFileAtomically(const juce::File& target,
                           const std::function<bool(juce::OutputStream&)>& body,
                           int permissions)
{
    AtomicFileReplacement replacement(target, permissions);
    {
        juce::FileOutputStream out(replacement.GetTemporaryFile());
        if (out.failedToOpen() || !out.setPosition(0) || out.truncate().failed())
            return WriteFailed;
        if (!body(out))
            return WriteFailed;
        out.flush();
        if (out.getStatus().failed())
            return WriteFailed;
    }
    return replacement.Commit();
}

// ---------------------------------------------------------------------------

bool SetPrivateFilePermissions(const juce::File& file)
{
    return ::chmod(file.getFullPathName().toRawUTF8(), 0600) == 0;
}

bool SetPrivateFolderPermissions(const juce::File& folder)
{
    return ::chmod(folder.getFullPathName().toRawUTF8(), 0700) == 0;
}

int GetFilePermissions(const juce::File& file)
{
    struct stat st {};
    if (::stat(file.getFullPathName().toRawUTF8(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}
} // namespace td
