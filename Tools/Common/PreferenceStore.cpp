#include "PreferenceStore.h"

#include "Core/FileHelpers.h"

#include <cerrno>
#include <memory>
#include <string>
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

bool IsXmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// True when `text` has the tag name `name` at `at`, ended by '>' or a blank.
bool HasTagName(const std::string& text, size_t at, const std::string& name)
{
    const size_t end = at + name.size();
    return text.compare(at, name.size(), name) == 0 && end < text.size() && (text[end] == '>' || IsXmlBlank(text[end]));
}

// The XML reader drops white space that directly precedes a closing tag, so
// a <key> or <string> made only of blanks would read as empty. Such content
// is turned into character references first, which the reader keeps (line
// ends read as one line feed, as XML reads them).
std::string KeepBlankContent(const std::string& text)
{
    std::string out;
    size_t copied = 0;
    for (size_t close = text.find("</"); close != std::string::npos; close = text.find("</", close + 2))
    {
        std::string name;
        for (const char* candidate : {"key", "string"})
            if (HasTagName(text, close + 2, candidate))
                name = candidate;
        if (name.empty())
            continue;
        size_t start = close;
        while (start > copied && IsXmlBlank(text[start - 1]))
            --start;
        if (start == close || start == 0 || text[start - 1] != '>')
            continue;
        // The tag that ends right before the blanks must open the same element.
        const size_t open = text.rfind('<', start - 1);
        if (open == std::string::npos || open < copied || !HasTagName(text, open + 1, name) || text[start - 2] == '/')
            continue;
        out.append(text, copied, start - copied);
        for (size_t i = start; i < close; ++i)
        {
            if (text[i] == '\r' && i + 1 < close && text[i + 1] == '\n')
                continue;
            out += "&#" + std::to_string(text[i] == '\r' ? int('\n') : int(text[i])) + ";";
        }
        copied = close;
    }
    if (copied == 0)
        return text;
    out.append(text, copied, std::string::npos);
    return out;
}

// Drops the white space that only lays out the children of `element`.
void RemoveLayoutText(juce::XmlElement& element)
{
    std::vector<juce::XmlElement*> layout;
    for (auto* child : element.getChildIterator())
    {
        if (child->isTextElement() && !child->getText().containsNonWhitespaceChars())
            layout.push_back(child);
    }
    for (auto* child : layout)
        element.removeChildElement(child, true);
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
    const auto text = juce::String::fromUTF8(
        KeepBlankContent(std::string(static_cast<const char*>(bytes.getData()), bytes.getSize())).c_str());
    if (!text.containsNonWhitespaceChars())
    {
        plist = MakeEmptyPropertyList();
        return Ok;
    }

    // Text made only of white space is kept: a key or a string value may be
    // just blanks. Only the layout between the elements of the property list
    // and of its dictionary is dropped.
    juce::XmlDocument document(text);
    document.setEmptyTextElementsIgnored(false);
    auto root = document.getDocumentElement();
    if (root == nullptr || !root->hasTagName("plist"))
        return Failed;
    RemoveLayoutText(*root);
    if (auto* first = root->getFirstChildElement(); first != nullptr && first->hasTagName("dict"))
        RemoveLayoutText(*first);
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
