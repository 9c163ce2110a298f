/*
 * Keeps the plug-in's settings in an XML properties store inside the user's config folder and the
 * session key in a separate owner-only credential file, and works out the ideas, cache, log and
 * resource folders. Initialise opens the store and loads the key. Until then, and after Shutdown,
 * stored values read as each getter's closed default and writes to the store are dropped. Most
 * public methods take m_mutex and then call ...Locked helpers that assume it is held. Each change
 * is saved at once through WriteSettingsFile, which replaces the framework's own saving. Two flags
 * used on the audio thread are cached in atomics, so their getters usually skip the lock.
 */
#include "AppConfig.h"

#include "DebugLog.h"
#include "FileHelpers.h"
#include "Result.h"
#include "Singleton.h"

#include <charconv>
#include <cstdlib>
#include <system_error>

#include <sys/stat.h>

namespace td
{
namespace
{
// Used twice: as the application name the properties store builds its file name from, and as the
// folder that ResolveUserAppDataFolder makes under the config base.
constexpr const char* kApplicationName = "Tidemark";
// Appended to the application name to form the settings file name that getDefaultFile reports.
constexpr const char* kSettingsSuffix = ".settings";
constexpr const char* kIdeasFolderName = "Tidemark Ideas";
constexpr const char* kResourcesFolderName = "Tidemark Resources";
constexpr const char* kIdeasCacheFolderName = "IdeasCache";
constexpr const char* kLogsFolderName = "Logs";
constexpr const char* kLogFileName = "tidemark.log";
// Handed to dbg_set_file_logger together with the log path each time debug logging is switched on.
constexpr const char* kLogWelcome = "** tidemark Plug-in **";
constexpr const char* kCredentialsFolderName = "Credentials";
// The session key lives in this file under the Credentials folder of the app-data folder, apart
// from the settings file. The settings entry of the same name is only read so that it can be moved
// out.
constexpr const char* kCredentialFileName = "ApiSessionKey";

// Returned by GetDefaultCloudServerURL, and by GetCloudServerURL whenever the stored address is
// empty or refused.
constexpr const char* kDefaultCloudServerURL = "https://cloud.tidemark.invalid/api";
// Parsed into the juce::Uuid that GetProductUuid returns.
constexpr const char* kProductUuid = "ca92157c-d8f4-4a9f-8bfc-5b74ba8159c0";

// Octal 0600 gives read and write to the owner and nothing to group or others. It is the mode for
// atomic writes and also the exact value that existing file permissions are compared against
// before being reset.
constexpr int kPrivateFileMode = 0600;

// Settings keys.
constexpr const char* kKeyEnableDebugLogging = "EnableDebugLogging";
constexpr const char* kKeyEnableLowFramerate = "EnableLowFramerate";
constexpr const char* kKeyCloudSyncMode = "CloudSyncMode";
constexpr const char* kKeyLastIdeaPath = "LastIdeaPath";
constexpr const char* kKeyLastIdeaUuid = "LastIdeaUuid";
// Only read by LoadSessionKeyLocked and SetApiSessionKey, which move the key out and delete this
// entry; nothing here writes it.
constexpr const char* kKeyApiSessionKey = "ApiSessionKey";
// Stored as decimal text and parsed with ParseDecimal, so a malformed value reads back as 0.
constexpr const char* kKeyLastSyncTimeMs = "LastSyncTimeMs";
constexpr const char* kKeyIdleTimerFrequencyMs = "IdleTimerFrequencyMs";
constexpr const char* kKeyUsername = "Username";
constexpr const char* kKeyUserId = "UserId";
constexpr const char* kKeyIsInitialLaunch = "IsInitialLaunch";
constexpr const char* kKeyIdeaSpaceSort = "IdeaSpaceSort";
constexpr const char* kKeyFollowHostTimeline = "FollowHostTimeline";
constexpr const char* kKeyInputEcho = "InputEcho";
constexpr const char* kKeyAudioLatency = "AudioLatency";
// The one key HoldsXml accepts, so its value is written to the file as a child element rather than
// as text.
constexpr const char* kKeyViewData = "ViewData";
constexpr const char* kKeyCloudServerURL = "CloudServerURL";

// The element stored under "ViewData".
constexpr const char* kViewDataTag = "ViewData";

// Takes the std::string as UTF-8 with an explicit byte count, for the framework calls that need
// juce::String.
juce::String FromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// Parses the whole (trimmed) text as a decimal integer; anything else is 0.
template <typename T>
T ParseDecimal(const juce::String& text)
{
    // Examples: " 42 " trims to "42" and gives 42. "42x" stops before the x, so ptr is not end and
    // the result is 0. "" gives 0. For T = int, "3000000000" overflows, from_chars reports
    // result_out_of_range, and 0 comes back. A leading '+' is also refused, since from_chars does
    // not accept it.
    const std::string s = text.trim().toStdString();
    T value{};
    const char* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, value);
    if (s.empty() || ec != std::errc() || ptr != end)
        return 0;
    return value;
}

// Creates a folder (with its parents) when missing; the path is returned
// whether or not that worked.
juce::File EnsureFolder(const juce::File& folder)
{
    // isDirectory is false both for a missing path and for a plain file at that path. In the
    // second case creation fails and the file is left as it is.
    if (!folder.isDirectory())
        folder.createDirectory();
    return folder;
}

// Like EnsureFolder, but a folder made here is readable by the user only.
juce::File EnsurePrivateFolder(const juce::File& folder)
{
    // Permissions are set only when this call made the folder; one that already exists keeps its
    // mode, which is why the logs folder also goes through TightenPrivateFolder.
    // SetPrivateFolderPermissions is given only the named folder, so parents made along the way
    // keep the default mode.
    if (!folder.isDirectory() && folder.createDirectory().wasOk())
        SetPrivateFolderPermissions(folder);
    return folder;
}

// Takes group and other access away from a folder of ours that exists; a
// link is left alone (it is not ours to change where it leads).
void TightenPrivateFolder(const juce::File& folder)
{
    struct stat st {};
    // lstat does not follow a symbolic link, so a link fails S_ISDIR. The mask 077 picks the group
    // and other bits: mode 0755 gives 055, which is non-zero, so it is tightened, while 0700 gives
    // 0 and is left alone. A failed lstat, as for a missing folder, does nothing.
    if (::lstat(folder.getFullPathName().toRawUTF8(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0)
        SetPrivateFolderPermissions(folder);
}

// Full path as a std::string, the form every public folder getter returns.
std::string PathOf(const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

juce::PropertiesFile::Options MakeSettingsOptions(const juce::File& folder)
{
    juce::PropertiesFile::Options options;
    options.applicationName = kApplicationName;
    options.filenameSuffix = kSettingsSuffix;
    // On Linux a bare folder name would land in ~/<name>: give the full path.
    options.folderName = folder.getFullPathName();
    options.osxLibrarySubFolder = "Application Support";
    // XML is the layout that WriteSettingsFile reproduces by hand and DecodeMarkedValues parses
    // again; another format would break both.
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    // The file is written by AppConfig itself (atomically, mode 0600), so the
    // framework's own save, which recreates the file with the default mode,
    // is switched off, and so is its timer.
    options.doNotSave = true;
    options.millisecondsBeforeSaving = -1;
    return options;
}

// Keys whose value is an XML element and is stored as one.
bool HoldsXml(const juce::String& key)
{
    // Adding a key here makes WriteSettingsFile try to parse its value as XML; a value that does
    // not parse still falls back to text.
    return key == kKeyViewData;
}

// Marks a value stored as base64 of its UTF-8 bytes: text with characters
// that XML 1.0 cannot carry, not even as references.
constexpr const char* kEncodingAttribute = "encoding";
constexpr const char* kBase64Encoding = "base64";

bool IsXmlCharacter(juce::juce_wchar c)
{
    // Follows the XML 1.0 character ranges: tab, line feed and carriage return are allowed; the
    // other C0 controls, the surrogate block 0xd800 to 0xdfff, and 0xfffe and 0xffff are not. For
    // example, a value holding U+0001 fails and is stored as base64.
    return c == 0x09 || c == 0x0a || c == 0x0d || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd)
           || (c >= 0x10000 && c <= 0x10ffff);
}

// Walks the string one code point at a time. An empty string passes, so an empty value is written
// as an empty val attribute.
bool IsXmlText(const juce::String& text)
{
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
        if (!IsXmlCharacter(*p))
            return false;
    return true;
}

// Writes the settings in the framework's XML layout: <PROPERTIES> with one
// <VALUE name=".." val=".."/> per key. Only the keys that hold XML keep
// their value as a child element; every other value is text, so one that
// merely starts with markup comes back whole. Text that XML cannot carry is
// stored as base64 and marked, so the file stays well-formed.
Result WriteSettingsFile(juce::PropertiesFile& properties, const juce::File& target)
{
    // Tag and attribute names match the framework's own XML layout, so the PropertiesFile built in
    // Initialise can read back what is written here.
    juce::XmlElement doc("PROPERTIES");
    {
        // The framework's lock is held while keys and values are read, so the two arrays stay in
        // step. It is released before the slower file write.
        const juce::ScopedLock lock(properties.getLock());
        const auto& all = properties.getAllProperties();
        const auto& keys = all.getAllKeys();
        const auto& values = all.getAllValues();
        for (int i = 0; i < all.size(); ++i)
        {
            auto* element = doc.createNewChildElement("VALUE");
            element->setAttribute("name", keys[i]);
            // A ViewData value that does not parse as XML falls through here and is stored as text
            // like any other value.
            if (HoldsXml(keys[i]))
            {
                if (auto child = juce::parseXML(values[i]))
                {
                    // release hands ownership of the parsed element to its new parent.
                    element->addChildElement(child.release());
                    continue;
                }
            }
            if (IsXmlText(values[i]))
            {
                element->setAttribute("val", values[i]);
            }
            else
            {
                const auto utf8 = values[i].toUTF8();
                element->setAttribute(kEncodingAttribute, kBase64Encoding);
                // sizeInBytes counts the terminating zero byte, and the -1 leaves it out. A 3-byte
                // text has sizeInBytes 4 and encodes 3 bytes.
                element->setAttribute("val", juce::Base64::toBase64(utf8.getAddress(), utf8.sizeInBytes() - 1));
            }
        }
    }
    // The result of the atomic write becomes this function's result, which lets SaveLocked tell
    // when a write failed and keep the store marked as unsaved.
    return WriteFileAtomically(
        target,
        [&doc](juce::OutputStream& out) {
            doc.writeTo(out, {});
            return true;
        },
        kPrivateFileMode);
}

// The framework reads a marked value as its base64 text: decode it in place.
void DecodeMarkedValues(juce::PropertiesFile& properties, const juce::File& file)
{
    // The text search is a cheap filter, so a file with no marker is not parsed a second time. A
    // value that merely contains the word still passes it and is then skipped by the attribute
    // check below.
    if (!file.existsAsFile() || !file.loadFileAsString().contains(kEncodingAttribute))
        return;
    const auto doc = juce::parseXML(file);
    if (doc == nullptr)
        return;
    const juce::ScopedLock lock(properties.getLock());
    auto& all = properties.getAllProperties();
    for (auto* e : doc->getChildWithTagNameIterator("VALUE"))
    {
        const auto name = e->getStringAttribute("name");
        if (name.isEmpty() || e->getStringAttribute(kEncodingAttribute) != kBase64Encoding)
            continue;
        juce::MemoryOutputStream bytes;
        // An entry whose base64 does not decode keeps the encoded text the framework loaded.
        if (!juce::Base64::convertFromBase64(bytes, e->getStringAttribute("val")))
            continue;
        // Example: val="AQ==" decodes to the single byte 0x01, which becomes the one-character
        // value U+0001 again.
        all.set(name, juce::String::fromUTF8(static_cast<const char*>(bytes.getData()),
                                             static_cast<int>(bytes.getDataSize())));
    }
}

bool IsDigits(const juce::String& text)
{
    // Empty text is not digits, so an empty port or an empty address part fails.
    return text.isNotEmpty() && text.containsOnly("0123456789");
}

bool IsLoopbackHost(const juce::String& host)
{
    // Only these host spellings and dotted IPv4 addresses starting with 127 count as loopback.
    // Other IPv6 forms, or a name with a trailing dot, do not.
    if (host.equalsIgnoreCase("localhost") || host == "[::1]")
        return true;
    juce::StringArray parts;
    parts.addTokens(host, ".", "");
    if (parts.size() != 4)
        return false;
    for (const auto& part : parts)
        if (!IsDigits(part) || part.length() > 3 || part.getIntValue() > 255)
            return false;
    return parts[0].getIntValue() == 127;
}
} // namespace

IAppConfig* IAppConfig::GetInstance()
{
    // Hands out the Singleton-held AppConfig as an IAppConfig pointer.
    return &Singleton<AppConfig>::Instance();
}

// ---------------------------------------------------------------------------

AppConfig::AppConfig()
    : m_ideasFolder(PathOf(juce::File::getSpecialLocation(juce::File::userDocumentsDirectory)
                               .getChildFile(kIdeasFolderName))),
      m_appDataFolder(ResolveUserAppDataFolder()),
      m_appDataFolderFixed(false)
{
}

// Pins both folders. m_appDataFolderFixed stops Initialise from resolving the app-data folder
// again, so the given folder is kept whatever XDG_CONFIG_HOME says.
AppConfig::AppConfig(const juce::File& appDataFolder, const juce::File& documentsFolder)
    : m_ideasFolder(PathOf(documentsFolder.getChildFile(kIdeasFolderName))),
      m_appDataFolder(appDataFolder),
      m_appDataFolderFixed(true)
{
}

AppConfig::~AppConfig()
{
    // May run during static destruction, when the logger is already gone.
    std::lock_guard<std::mutex> lock(m_mutex);
    // false keeps a failed final save out of the log; the save itself still runs.
    CloseLocked(false);
}

juce::File AppConfig::ResolveUserAppDataFolder()
{
    // $XDG_CONFIG_HOME when it is set to an absolute path, else ~/.config.
    juce::File base;
    // Example: XDG_CONFIG_HOME=/home/u/cfg gives /home/u/cfg/<application name>. An unset, empty
    // or relative value such as "cfg" falls back to ~/.config/<application name>.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        base = juce::File(juce::String::fromUTF8(xdg));
    else
        base = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".config");
    return base.getChildFile(kApplicationName);
}

// ---------------------------------------------------------------------------
// Lifecycle

void AppConfig::Initialise()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second call while the store is open does nothing, so the folder, the key and the caches
    // are not loaded again.
    if (IsOpenLocked())
        return;

    // The default constructor already resolved the folder; resolving it again here picks up an
    // environment change made between construction and this call.
    if (!m_appDataFolderFixed)
        m_appDataFolder = ResolveUserAppDataFolder();
    EnsurePrivateFolder(m_appDataFolder);

    const auto options = MakeSettingsOptions(m_appDataFolder);
    const auto settingsFile = options.getDefaultFile();
    // An existing file with any other mode is reset before it is read. The comparison is exact, so
    // even a narrower mode such as 0400 is reset.
    if (settingsFile.existsAsFile() && GetFilePermissions(settingsFile) != kPrivateFileMode)
        SetPrivateFilePermissions(settingsFile);

    m_properties = std::make_unique<juce::PropertiesFile>(options);
    // isValidFile is false when an existing file could not be read. The store is opened anyway,
    // and the next save writes every value the store then holds over that file.
    const bool readable = m_properties->isValidFile();
    if (readable)
        DecodeMarkedValues(*m_properties, settingsFile);

    // Needs m_properties set, because it looks for the key in the settings and may remove it. It
    // must come before dbg_set_session_key so the mask uses the key just loaded.
    LoadSessionKeyLocked();
    // The log masks the key wherever it shows up.
    dbg_set_session_key(m_apiSessionKey);

    // Fill the audio thread's caches now, so it never reads the store. A
    // value set while the store was closed stays; one that only came from
    // the closed store's fallback is read again.
    if (m_followHostTimeline.load() < 0 || m_followHostTimelineIsFallback)
        m_followHostTimeline.store(ReadBoolLocked(kKeyFollowHostTimeline, false, false) ? 1 : 0);
    if (m_inputEcho.load() < 0 || m_inputEchoIsFallback)
        m_inputEcho.store(ReadBoolLocked(kKeyInputEcho, false, false) ? 1 : 0);
    // Cleared after both reads, so the caches now hold stored values and a later Initialise keeps
    // them.
    m_followHostTimelineIsFallback = false;
    m_inputEchoIsFallback = false;

    // Apply the stored debug switch (opens the log when it is on).
    SetDebugLoggerLocked(ReadBoolLocked(kKeyEnableDebugLogging, false, false));

    if (!readable)
        TD_DBG("ERROR: AppConfig::Initialise cannot read " << settingsFile.getFullPathName()
                                                           << "; using the defaults");
    TD_DBG("AppConfig::Initialise " << settingsFile.getFullPathName());
}

void AppConfig::Shutdown()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Saves pending changes with logging, then drops the store and the key; Initialise can open it
    // again later.
    CloseLocked(true);
}

void AppConfig::Save()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // There is work only when an earlier save failed and left changes pending, since each write
    // already saves at once.
    SaveLocked(true);
}

bool AppConfig::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return IsOpenLocked();
}

juce::File AppConfig::GetSettingsFile() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Computed from the folder alone, so it answers before Initialise and while the store is
    // closed.
    return MakeSettingsOptions(m_appDataFolder).getDefaultFile();
}

juce::File AppConfig::GetCredentialFile() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_appDataFolder.getChildFile(kCredentialsFolderName).getChildFile(kCredentialFileName);
}

// ---------------------------------------------------------------------------
// Store access (m_mutex held)

juce::String AppConfig::ReadStringLocked(const char* key, const juce::String& missing, const juce::String& closed) const
{
    // missing is what an open store gives for an absent key; closed is what every caller gets
    // while no store exists. GetIdleTimerFrequency, for example, passes "20000" and "0".
    if (!IsOpenLocked())
        return closed;
    return m_properties->getValue(key, missing);
}

bool AppConfig::ReadBoolLocked(const char* key, bool missing, bool closed) const
{
    if (!IsOpenLocked())
        return closed;
    return m_properties->getBoolValue(key, missing);
}

int AppConfig::ReadIntLocked(const char* key, int missing, int closed) const
{
    if (!IsOpenLocked())
        return closed;
    return m_properties->getIntValue(key, missing);
}

void AppConfig::WriteLocked(const char* key, const juce::var& value)
{
    // A write while closed is dropped without any message.
    if (!IsOpenLocked())
        return;
    m_properties->setValue(key, value);
    // Written at once: settings change rarely, and a crash of the host must
    // not lose them.
    SaveLocked(true);
}

bool AppConfig::SaveLocked(bool log)
{
    // Nothing to write counts as success, including while closed.
    if (!IsOpenLocked() || !m_properties->needsToBeSaved())
        return true;
    // Recreated in case the folder was removed while the store was open.
    EnsurePrivateFolder(m_appDataFolder);
    const auto target = m_properties->getFile();
    const auto result = WriteSettingsFile(*m_properties, target);
    if (result != Ok)
    {
        if (log)
            TD_DBG("ERROR: AppConfig::Save cannot write " << target.getFullPathName() << " (" << result << ")");
        return false;
    }
    // The dirty flag is cleared only after a good write, so a failed save is tried again by the
    // next write or by Save.
    m_properties->setNeedsToBeSaved(false);
    return true;
}

void AppConfig::CloseLocked(bool log)
{
    if (!IsOpenLocked())
        return;
    // The store is dropped whatever this save returns.
    SaveLocked(log);
    m_properties.reset();
    // Clears the key and the refused-address memory so a reopen starts again from the files; the
    // audio flag caches are kept.
    m_apiSessionKey.clear();
    m_refusedServerURL.clear();
}

void AppConfig::LoadSessionKeyLocked()
{
    // Precondition: m_properties is set. Starting from an empty key means a failed read leaves no
    // key rather than an earlier one.
    m_apiSessionKey.clear();
    const auto credential = m_appDataFolder.getChildFile(kCredentialsFolderName).getChildFile(kCredentialFileName);
    // A write of the key that a killed process left half done may hold a
    // copy of it: gone at the next start.
    RemoveStaleTemporaryFiles(credential);
    const bool haveCredential = credential.existsAsFile();
    if (haveCredential)
    {
        // The folder and file modes are forced back to private on each start, before the key is
        // read.
        SetPrivateFolderPermissions(credential.getParentDirectory());
        if (GetFilePermissions(credential) != kPrivateFileMode)
            SetPrivateFilePermissions(credential);
        juce::MemoryBlock bytes;
        if (credential.loadFileAsData(bytes))
            m_apiSessionKey.assign(static_cast<const char*>(bytes.getData()), bytes.getSize());
        else
            TD_DBG("ERROR: AppConfig::Initialise cannot read the session key file");
    }

    // Older versions kept the session key in the settings file: move it out.
    if (!m_properties->containsKey(kKeyApiSessionKey))
        return;
    const auto legacy = m_properties->getValue(kKeyApiSessionKey).toStdString();
    if (!haveCredential && !legacy.empty())
    {
        m_apiSessionKey = legacy;
        if (!WriteSessionKeyLocked(legacy))
        {
            // Keep it where it is rather than lose the session.
            TD_DBG("ERROR: AppConfig::Initialise cannot move the session key out of the settings file");
            return;
        }
    }
    m_properties->removeValue(kKeyApiSessionKey);
    // Saved at once, so the key does not stay on disk in the settings file.
    SaveLocked(true);
    TD_DBG("AppConfig::Initialise removed the session key from the settings file");
}

bool AppConfig::WriteSessionKeyLocked(const std::string& key)
{
    const auto folder = m_appDataFolder.getChildFile(kCredentialsFolderName);
    const auto credential = folder.getChildFile(kCredentialFileName);
    // With an empty key the file is removed. The result is true when no file is left, including
    // when there was none.
    if (key.empty())
    {
        RemoveStaleTemporaryFiles(credential);
        return !credential.exists() || credential.deleteFile();
    }

    EnsurePrivateFolder(m_appDataFolder);
    // Each failing step returns false, so the caller can keep the key where it was.
    if (!folder.isDirectory() && !folder.createDirectory().wasOk())
        return false;
    // Forced private on every write, also for a folder that already existed.
    if (!SetPrivateFolderPermissions(folder))
        return false;
    return WriteFileAtomically(credential, key.data(), key.size(), kPrivateFileMode) == Ok;
}

void AppConfig::SetDebugLoggerLocked(bool on)
{
    if (on)
    {
        // Runs in full on every call with true, so folder modes are checked again and the log is
        // reopened each time.
        const auto logs = m_appDataFolder.getChildFile(kLogsFolderName);
        EnsurePrivateFolder(m_appDataFolder);
        // The log may hold personal data: its folder is the user's alone,
        // also when an older version or the user made it wider.
        EnsurePrivateFolder(logs);
        TightenPrivateFolder(logs);
        // toRawUTF8 points into a temporary juce::String that lives only until the end of this
        // statement.
        dbg_set_file_logger(logs.getChildFile(kLogFileName).getFullPathName().toRawUTF8(), kLogWelcome);
    }
    else
    {
        dbg_set_file_logger(nullptr, nullptr);
    }
}

juce::File AppConfig::IdeaFolderLocked(const std::string& name) const
{
    const juce::File ideas(FromUtf8(m_ideasFolder));
    const auto text = FromUtf8(name);
    // Idea names can come from other devices: only a bare name is a child of
    // the ideas folder. The check is on the name, not on where the folder
    // leads, so an idea folder the user linked to another disk keeps working.
    auto child = [&ideas](const juce::String& bare) {
        // Joins the folder and the already vetted name with the platform separator as plain text.
        return juce::File(ideas.getFullPathName() + juce::File::getSeparatorString() + bare);
    };
    if (IsSafeFileName(text))
        return child(text);
    // A name that fails the check is not refused; the caller still gets a folder, named by
    // MakeSafeFileName.
    const auto safe = MakeSafeFileName(text);
    // The name itself is not logged: it may hold line breaks.
    TD_DBG("ERROR: AppConfig::GetIdeaFolder unusable idea folder name (" << text.length() << " characters), using \""
                                                                           << safe << "\"");
    return child(safe);
}

// ---------------------------------------------------------------------------
// Fixed values

juce::URL AppConfig::GetDefaultCloudServerURL()
{
    return juce::URL(kDefaultCloudServerURL);
}

bool AppConfig::IsAcceptableCloudServerURL(const juce::String& text)
{
    // Any space, control character, backslash, '?', '#' or '@' refuses the address, so it cannot
    // carry a query, a fragment or user credentials. Other non-ASCII characters pass this loop but
    // fail the host check when they sit in the host.
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c <= 0x20 || c == 0x7f || c == '\\' || c == '?' || c == '#' || c == '@')
            return false;
    }
    const int schemeEnd = text.indexOf("://");
    // 0 means "://" at the very start with no scheme; -1 means no "://" at all.
    if (schemeEnd <= 0)
        return false;
    const auto scheme = text.substring(0, schemeEnd).toLowerCase();
    const auto rest = text.substring(schemeEnd + 3);
    const int slash = rest.indexOfChar('/');
    // Everything up to the first slash is the authority; with no slash, the whole rest is.
    const auto authority = slash < 0 ? rest : rest.substring(0, slash);

    juce::String host;
    juce::String port;
    // A bracketed host keeps its brackets so IsLoopbackHost can match "[::1]". Only hex digits,
    // ':' and '.' may sit inside, and "[]" fails the minimum length of 3.
    if (authority.startsWithChar('['))
    {
        const int close = authority.indexOfChar(']');
        if (close < 0)
            return false;
        host = authority.substring(0, close + 1);
        const auto after = authority.substring(close + 1);
        if (after.isNotEmpty())
        {
            if (!after.startsWithChar(':'))
                return false;
            port = after.substring(1);
            if (port.isEmpty())
                return false;
        }
        if (host.length() < 3 || !host.substring(1, host.length() - 1).containsOnly("0123456789abcdefABCDEF:."))
            return false;
    }
    else
    {
        // For a plain host the first colon starts the port. Example: "host.example:8443" gives
        // host "host.example" and port "8443", while "host.example:" is refused for its empty
        // port.
        const int colon = authority.indexOfChar(':');
        host = colon < 0 ? authority : authority.substring(0, colon);
        if (colon >= 0)
        {
            port = authority.substring(colon + 1);
            if (port.isEmpty())
                return false;
        }
        if (host.isEmpty()
            || !host.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-")
            || host.startsWithChar('.') || host.startsWithChar('-'))
            return false;
    }
    // Ports must be 1 to 65535 in decimal. The length limit also refuses padded forms such as
    // "000443".
    if (port.isNotEmpty() && (!IsDigits(port) || port.length() > 5 || port.getIntValue() < 1 || port.getIntValue() > 65535))
        return false;

    if (scheme == "https")
        return true;
    if (scheme == "http")
        return IsLoopbackHost(host);
    return false;
}

juce::URL AppConfig::GetCloudServerURL()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Trimmed before the check, so a stored value with a trailing newline still works.
    const auto text = ReadStringLocked(kKeyCloudServerURL, {}, {}).trim();
    if (text.isEmpty())
        return GetDefaultCloudServerURL();
    if (IsAcceptableCloudServerURL(text))
        return juce::URL(text);
    // m_refusedServerURL makes each distinct refused value log once; CloseLocked clears it, so it
    // logs again after a reopen.
    if (text != m_refusedServerURL)
    {
        m_refusedServerURL = text;
        // The address itself is not logged: it may carry credentials.
        TD_DBG("ERROR: AppConfig::GetCloudServerURL \"" << kKeyCloudServerURL
                                                        << "\" must be an https address (plain http only on a "
                                                           "loopback host); using the default");
    }
    return GetDefaultCloudServerURL();
}

std::string AppConfig::GetHostIdentifier() const
{
    return "Linux";
}

juce::Uuid AppConfig::GetProductUuid() const
{
    return juce::Uuid(kProductUuid);
}

juce::String AppConfig::GetSupportedAudioFileExts() const
{
    return "wav;flac;ogg;mp3";
}

juce::String AppConfig::GetRenderAudioFileExt() const
{
    return ".wav";
}

juce::String AppConfig::GetCloudAudioFileExt() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The extension is held in memory only, never in the settings file, so a new object starts
    // again from ".flac".
    return m_cloudAudioFileExt.isEmpty() ? juce::String(".flac") : m_cloudAudioFileExt;
}

void AppConfig::SetCloudAudioFileExt(juce::String ext)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An empty extension goes back to the default.
    if (ext.isEmpty() || ext.startsWithChar('.'))
        m_cloudAudioFileExt = ext;
    else
        m_cloudAudioFileExt = "." + ext;
}

// ---------------------------------------------------------------------------
// Debug log

bool AppConfig::GetEnableDebugLog() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Reads the stored switch, not the logger, so this is false while the store is closed even if
    // logging was left on.
    return ReadBoolLocked(kKeyEnableDebugLogging, false, false);
}

void AppConfig::SetEnableDebugLog(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The logger is switched first, even while closed; only the saved value needs the store to be
    // open.
    SetDebugLoggerLocked(on);
    WriteLocked(kKeyEnableDebugLogging, on);
}

std::string AppConfig::GetDebugLogFile() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return PathOf(m_appDataFolder.getChildFile(kLogsFolderName).getChildFile(kLogFileName));
}

// ---------------------------------------------------------------------------
// Folders

std::string AppConfig::GetIdeasFolder() const
{
    juce::File folder;
    {
        // The lock covers only the copy of the path; the folder is created outside it.
        std::lock_guard<std::mutex> lock(m_mutex);
        folder = juce::File(FromUtf8(m_ideasFolder));
    }
    return PathOf(EnsureFolder(folder));
}

bool AppConfig::SetIdeasFolder(std::string const& path)
{
    const auto text = FromUtf8(path);
    // Returns true when the path is refused and false once it is taken. An empty or relative path,
    // or one that still is not a folder after the attempt to create it, leaves the current folder
    // in place.
    if (text.isEmpty() || !juce::File::isAbsolutePath(text))
        return true;
    const juce::File folder(text);
    if (!folder.isDirectory() && !folder.createDirectory().wasOk())
        return true;
    if (!folder.isDirectory())
        return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Held in memory only and not written to the store, so each new object starts from the
    // Documents default.
    m_ideasFolder = PathOf(folder);
    return false;
}

std::string AppConfig::GetIdeaFolder(std::string const& name) const
{
    juce::File folder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        folder = IdeaFolderLocked(name);
    }
    return PathOf(EnsureFolder(folder));
}

std::string AppConfig::GetIdeaAudioFolder(std::string const& name) const
{
    juce::File folder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // EnsureFolder below also creates the idea folder itself when it is missing.
        folder = IdeaFolderLocked(name).getChildFile("Audio");
    }
    return PathOf(EnsureFolder(folder));
}

std::string AppConfig::GetIdeaRenderFolder(std::string const& name) const
{
    juce::File folder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        folder = IdeaFolderLocked(name).getChildFile("Renders");
    }
    return PathOf(EnsureFolder(folder));
}

std::string AppConfig::GetIdeasCacheFolder() const
{
    juce::File appData;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        appData = m_appDataFolder;
    }
    // The app-data folder is made private only if this call creates it; the cache folder inside
    // uses the default mode.
    EnsurePrivateFolder(appData);
    return PathOf(EnsureFolder(appData.getChildFile(kIdeasCacheFolderName)));
}

std::string AppConfig::GetApplicationDataFolder(bool userData) const
{
    if (!userData)
    {
        // Shipped beside the binary that holds this code (the plug-in's .so).
        const auto binary = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
        return PathOf(EnsureFolder(binary.getSiblingFile(kResourcesFolderName)));
    }
    juce::File appData;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        appData = m_appDataFolder;
    }
    return PathOf(EnsurePrivateFolder(appData));
}

// ---------------------------------------------------------------------------
// Stored values

bool AppConfig::GetEnableLowFramerate() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ReadBoolLocked(kKeyEnableLowFramerate, false, false);
}

void AppConfig::SetEnableLowFramerate(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    WriteLocked(kKeyEnableLowFramerate, on);
}

IAppConfig::CloudSyncMode AppConfig::GetCloudSyncMode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A stored value that is not a number reads as 0 through getIntValue and is then range-checked
    // like any other.
    const int mode = ReadIntLocked(kKeyCloudSyncMode, Always, Always);
    // A value no version wrote falls back to the default.
    if (mode < Always || mode > Manual)
        return Always;
    return static_cast<CloudSyncMode>(mode);
}

void AppConfig::SetCloudSyncMode(CloudSyncMode mode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    WriteLocked(kKeyCloudSyncMode, static_cast<int>(mode));
}

std::string AppConfig::GetLastIdeaPath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ReadStringLocked(kKeyLastIdeaPath, {}, {}).toStdString();
}

void AppConfig::SetLastIdeaPath(std::string const& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    WriteLocked(kKeyLastIdeaPath, FromUtf8(path));
}

juce::Uuid AppConfig::GetLastIdeaUuid() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!IsOpenLocked())
        return juce::Uuid::null();
    const auto text = ReadStringLocked(kKeyLastIdeaUuid, {}, {});
    return text.isEmpty() ? juce::Uuid::null() : juce::Uuid(text);
}

void AppConfig::SetLastIdeaUuid(juce::Uuid uuid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    WriteLocked(kKeyLastIdeaUuid, uuid.toString());
}

std::string AppConfig::GetApiSessionKey() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The key is held in memory from Initialise on; this never touches the file.
    return IsOpenLocked() ? m_apiSessionKey : std::string();
}

void AppConfig::SetApiSessionKey(std::string const& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!IsOpenLocked())
        return;
    // Memory and the log mask change before the file write. After a failed write, the new key
    // still serves this session, but the file keeps the old key or none.
    m_apiSessionKey = key;
    dbg_set_session_key(key);
    if (!WriteSessionKeyLocked(key))
    {
        TD_DBG("ERROR: AppConfig::SetApiSessionKey cannot write the session key file");
        return;
    }
    // A key that could not be moved out earlier goes now.
    if (m_properties->containsKey(kKeyApiSessionKey))
    {
        m_properties->removeValue(kKeyApiSessionKey);
        SaveLocked(true);
    }
}

juce::int64 AppConfig::GetLastSyncTime() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!IsOpenLocked())
        return 0;
    // Example: a stored "123456789012" gives that value; "12.5" or "abc" gives 0.
    return ParseDecimal<juce::int64>(ReadStringLocked(kKeyLastSyncTimeMs, "0", "0"));
}

void AppConfig::SetLastSyncTime(juce::int64 timeMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Written as decimal text, the form GetLastSyncTime parses.
    WriteLocked(kKeyLastSyncTimeMs, juce::String(timeMs));
}

int AppConfig::GetIdleTimerFrequency() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!IsOpenLocked())
        return 0;
    // A missing key gives 20000 ms; a closed store gives 0 through the early return above, and a
    // malformed value also gives 0.
    return ParseDecimal<int>(ReadStringLocked(kKeyIdleTimerFrequencyMs, "20000", "0"));
}

void AppConfig::SetIdleTimerFrequency(int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    WriteLocked(kKeyIdleTimerFrequencyMs, juce::String(ms));
}

std::string AppConfig::GetUsername() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ReadStringLocked(kKeyUsername, {}, {}).toStdString();
}

void AppConfig::SetUsername(std::string const& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    WriteLocked(kKeyUsername, FromUtf8(name));
}

std::string AppConfig::GetUserId() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ReadStringLocked(kKeyUserId, {}, {}).toStdString();
}

void AppConfig::SetUserId(std::string const& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    WriteLocked(kKeyUserId, FromUtf8(id));
}

bool AppConfig::GetIsInitialLaunch() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // true both when the key is absent and while closed, so a missing or unreadable store counts
    // as a first launch.
    return ReadBoolLocked(kKeyIsInitialLaunch, true, true);
}

void AppConfig::SetIsInitialLaunch(bool initial)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    WriteLocked(kKeyIsInitialLaunch, initial);
}

int AppConfig::GetIdeaSpaceSort() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ReadIntLocked(kKeyIdeaSpaceSort, 1, 1);
}

void AppConfig::SetIdeaSpaceSort(int sort)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    WriteLocked(kKeyIdeaSpaceSort, sort);
}

bool AppConfig::GetFollowHostTimeline()
{
    // Lock-free path for the audio thread. A negative value means not yet known; 0 and 1 are the
    // value. Initialise fills it, so the locked path is taken only when nothing has filled it yet.
    const int cached = m_followHostTimeline.load(std::memory_order_acquire);
    if (cached >= 0)
        return cached != 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A setter may have filled the cache while this thread waited.
    int value = m_followHostTimeline.load(std::memory_order_acquire);
    if (value < 0)
    {
        // Reading while closed gives the fallback false. The flag marks it, so Initialise replaces
        // it with the stored value.
        m_followHostTimelineIsFallback = !IsOpenLocked();
        value = ReadBoolLocked(kKeyFollowHostTimeline, false, false) ? 1 : 0;
        m_followHostTimeline.store(value, std::memory_order_release);
    }
    return value != 0;
}

void AppConfig::SetFollowHostTimeline(bool follow)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The cache is updated even when the store is closed and the write is dropped. Clearing the
    // fallback flag makes Initialise keep this value rather than the stored one.
    WriteLocked(kKeyFollowHostTimeline, follow);
    m_followHostTimelineIsFallback = false;
    m_followHostTimeline.store(follow ? 1 : 0, std::memory_order_release);
}

void AppConfig::SetViewAttributes(juce::Rectangle<int> const& bounds, int displayMode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!IsOpenLocked())
        return;
    juce::XmlElement viewData(kViewDataTag);
    viewData.setAttribute("X", bounds.getX());
    viewData.setAttribute("Y", bounds.getY());
    viewData.setAttribute("Width", bounds.getWidth());
    viewData.setAttribute("Height", bounds.getHeight());
    viewData.setAttribute("DisplayMode", displayMode);
    // The framework keeps the element as XML text; WriteSettingsFile parses it back into a child
    // element when it writes the file.
    m_properties->setValue(kKeyViewData, &viewData);
    // Saved directly here rather than through WriteLocked, with the same save-at-once rule.
    SaveLocked(true);
}

void AppConfig::GetViewAttributes(juce::Rectangle<int>& bounds, int& displayMode) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!IsOpenLocked())
        return;
    const auto viewData = m_properties->getXmlValue(kKeyViewData);
    // The outputs are left untouched when the store is closed, the value is missing, or the tag
    // differs, so callers keep whatever they passed in.
    if (viewData == nullptr || !viewData->hasTagName(kViewDataTag))
        return;
    // Any missing attribute reads as 0.
    bounds.setBounds(viewData->getIntAttribute("X"), viewData->getIntAttribute("Y"),
                     viewData->getIntAttribute("Width"), viewData->getIntAttribute("Height"));
    displayMode = viewData->getIntAttribute("DisplayMode");
}

bool AppConfig::GetInputEcho()
{
    // Same cache scheme as GetFollowHostTimeline: negative means unknown, and a read while closed
    // is marked as fallback.
    const int cached = m_inputEcho.load(std::memory_order_acquire);
    if (cached >= 0)
        return cached != 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    int value = m_inputEcho.load(std::memory_order_acquire);
    if (value < 0)
    {
        m_inputEchoIsFallback = !IsOpenLocked();
        value = ReadBoolLocked(kKeyInputEcho, false, false) ? 1 : 0;
        m_inputEcho.store(value, std::memory_order_release);
    }
    return value != 0;
}

void AppConfig::SetInputEcho(bool echo)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    WriteLocked(kKeyInputEcho, echo);
    m_inputEchoIsFallback = false;
    // Stored after the write, so the audio thread sees the new value even when the store is
    // closed.
    m_inputEcho.store(echo ? 1 : 0, std::memory_order_release);
}

int AppConfig::GetAudioLatency()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // -1 both when missing and while closed, which callers can tell apart from a stored latency of
    // 0.
    return ReadIntLocked(kKeyAudioLatency, -1, -1);
}

void AppConfig::SetAudioLatency(int samples)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    WriteLocked(kKeyAudioLatency, samples);
}
} // namespace td
