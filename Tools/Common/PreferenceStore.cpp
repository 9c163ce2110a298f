#include "PreferenceStore.h"

#include "Core/FileHelpers.h"

#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace td
{
namespace
{
constexpr int kNewFilePermissions = 0644; // every user reads the machine-wide preferences

bool IsAsciiLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

Result GetDomainFile(const juce::File& folder, const std::string& domain, juce::File& file)
{
    if (!IsValidPreferencesDomain(domain))
        return InvalidArgument;
    return ResolveChildFile(folder, juce::String(domain) + kPreferencesFileExtension, file);
}

enum class FileState
{
    Missing,  // nothing there yet: the domain has no keys
    Regular,  // a file to read
    Unusable  // a folder in its place, a broken folder chain, no access...
};

FileState GetFileState(const juce::File& file)
{
    struct stat st {};
    if (::stat(file.getFullPathName().toRawUTF8(), &st) == 0)
        return S_ISREG(st.st_mode) ? FileState::Regular : FileState::Unusable;
    return errno == ENOENT ? FileState::Missing : FileState::Unusable;
}

std::unique_ptr<juce::XmlElement> MakeEmptyPropertyList()
{
    auto plist = std::make_unique<juce::XmlElement>("plist");
    plist->setAttribute("version", "1.0");
    plist->createNewChildElement("dict");
    return plist;
}

// Reads the domain's property list. `plist` stays empty when there is no
// file; otherwise it has exactly one <dict> child.
Result LoadPropertyList(const juce::File& file, std::unique_ptr<juce::XmlElement>& plist)
{
    plist.reset();
    switch (GetFileState(file))
    {
        case FileState::Missing: return Ok;
        case FileState::Unusable: return Failed;
        case FileState::Regular: break;
    }

    juce::FileInputStream in(file);
    if (!in.openedOk())
        return Failed;
    const auto size = in.getTotalLength();
    if (size < 0 || size > kMaxPreferencesFileBytes)
        return Failed;
    juce::MemoryBlock bytes;
    if (size > 0 && static_cast<juce::int64>(in.readIntoMemoryBlock(bytes, static_cast<ssize_t>(size))) != size)
        return Failed;
    const auto text = juce::String::fromUTF8(static_cast<const char*>(bytes.getData()), static_cast<int>(bytes.getSize()));
    if (!text.containsNonWhitespaceChars())
    {
        plist = MakeEmptyPropertyList();
        return Ok;
    }

    // The layout between elements is not kept (nor, with it, a string value
    // made only of white space, which reads as empty).
    auto root = juce::XmlDocument::parse(text);
    if (root == nullptr || !root->hasTagName("plist"))
        return Failed;
    if (root->getNumChildElements() == 0)
        root->createNewChildElement("dict");
    auto* dict = root->getFirstChildElement();
    if (root->getNumChildElements() != 1 || dict->isTextElement() || !dict->hasTagName("dict"))
        return Failed; // some other property list: not ours to read or rewrite
    plist = std::move(root);
    return Ok;
}

struct DictEntry
{
    juce::XmlElement* key = nullptr;
    juce::XmlElement* value = nullptr;
};

// The first <key> of the dictionary with this name, and the element after it.
DictEntry FindEntry(juce::XmlElement& dict, const std::string& key)
{
    std::vector<juce::XmlElement*> elements;
    for (auto* child : dict.getChildIterator())
    {
        if (!child->isTextElement())
            elements.push_back(child); // stray text in a dictionary is not an entry
    }
    const auto name = juce::String::fromUTF8(key.c_str());
    for (size_t i = 0; i < elements.size(); ++i)
    {
        if (elements[i]->hasTagName("key") && elements[i]->getAllSubText() == name)
        {
            DictEntry entry;
            entry.key = elements[i];
            if (i + 1 < elements.size() && !elements[i + 1]->hasTagName("key"))
                entry.value = elements[i + 1];
            return entry;
        }
    }
    return {};
}

void SetStringEntry(juce::XmlElement& dict, const std::string& key, const std::string& value)
{
    auto newValue = std::make_unique<juce::XmlElement>("string");
    newValue->addTextElement(juce::String::fromUTF8(value.c_str()));
    const auto entry = FindEntry(dict, key);
    if (entry.key == nullptr)
    {
        dict.createNewChildElement("key")->addTextElement(juce::String::fromUTF8(key.c_str()));
        dict.addChildElement(newValue.release());
    }
    else if (entry.value != nullptr)
    {
        dict.replaceChildElement(entry.value, newValue.release());
    }
    else
    {
        // A key without a value: the value goes right after it.
        int index = 0;
        for (auto* child : dict.getChildIterator())
        {
            ++index;
            if (child == entry.key)
                break;
        }
        dict.insertChildElement(newValue.release(), index);
    }
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    return juce::String::fromUTF8(a.c_str()).equalsIgnoreCase(juce::String::fromUTF8(b.c_str()));
}
} // namespace

juce::File GetPreferencesFolder()
{
    const char* configured = std::getenv(kPreferencesFolderVariable);
    if (configured == nullptr || configured[0] == '\0')
        return juce::File(kDefaultPreferencesFolder);
    const auto path = juce::String::fromUTF8(configured);
    if (juce::File::isAbsolutePath(path))
        return juce::File(path);
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

bool IsValidPreferencesDomain(const std::string& domain)
{
    if (domain.empty() || domain.size() > kMaxPreferencesDomainLength || domain.front() == '.')
        return false;
    for (const char c : domain)
    {
        if (!IsAsciiLetterOrDigit(c) && c != '.' && c != '-' && c != '_')
            return false;
    }
    return true;
}

bool IsValidPreferenceKey(const std::string& key)
{
    for (const char c : key)
    {
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

Result ReadPreferenceValue(const juce::File& folder,
                           const std::string& domain,
                           const std::string& key,
                           PreferenceValue& value)
{
    value = {};
    juce::File file;
    if (GetDomainFile(folder, domain, file) != Ok || !IsValidPreferenceKey(key))
        return InvalidArgument;
    std::unique_ptr<juce::XmlElement> plist;
    const auto loaded = LoadPropertyList(file, plist);
    if (loaded != Ok || plist == nullptr)
        return loaded;
    const auto entry = FindEntry(*plist->getFirstChildElement(), key);
    if (entry.key == nullptr || entry.value == nullptr)
        return Ok;
    value.exists = true;
    value.isString = entry.value->hasTagName("string");
    if (value.isString)
        value.text = entry.value->getAllSubText().toStdString();
    return Ok;
}

Result WritePreferenceValue(const juce::File& folder,
                            const std::string& domain,
                            const std::string& key,
                            const std::string& value)
{
    juce::File file;
    if (GetDomainFile(folder, domain, file) != Ok || !IsValidPreferenceKey(key))
        return InvalidArgument;

    // Other keys of the domain are kept; a file that cannot be read is not
    // replaced, so nothing in it is lost.
    std::unique_ptr<juce::XmlElement> plist;
    if (LoadPropertyList(file, plist) != Ok)
        return WriteFailed;
    const bool isNewFile = plist == nullptr;
    if (isNewFile)
        plist = MakeEmptyPropertyList();
    SetStringEntry(*plist->getFirstChildElement(), key, value);

    if (!folder.isDirectory() && folder.createDirectory().failed())
        return WriteFailed;
    juce::MemoryOutputStream text;
    plist->writeTo(text, {});
    if (WriteFileAtomically(file, text.getData(), text.getDataSize(), isNewFile ? kNewFilePermissions : -1) != Ok)
        return WriteFailed;

    PreferenceValue check;
    if (ReadPreferenceValue(folder, domain, key, check) != Ok || !check.isString || check.text != value)
        return WriteFailed;
    return Ok;
}

std::string ReadPreferenceString(const std::string& domain, const std::string& key, std::ostream& console)
{
    PreferenceValue value;
    if (ReadPreferenceValue(GetPreferencesFolder(), domain, key, value) != Ok)
    {
        console << "failed to synchronize for reading\n";
        return {};
    }
    return value.isString ? value.text : std::string();
}

bool WritePreferenceString(const std::string& domain,
                           const std::string& key,
                           const std::string& value,
                           std::ostream& console)
{
    const bool synchronized = WritePreferenceValue(GetPreferencesFolder(), domain, key, value) == Ok;
    if (!synchronized)
        console << "failed to synchronize after writing, value may not have been written\n";
    const auto readBack = ReadPreferenceString(domain, key, console);
    if (EqualsIgnoringCase(readBack, value))
        console << "ok\n";
    else
        console << "apparently failed to write value to plist, you may need to employ sudo.\n";
    return synchronized;
}
} // namespace td
