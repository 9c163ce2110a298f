#pragma once

// Names and addresses that arrive from the web service (idea uuids, file
// names, download addresses) become files and requests only through these
// checks. Anything they refuse is skipped by the caller, logged and counted
// as an error: the service never decides where on this device a file lands.

#include "Core/Result.h"

#include <juce_core/juce_core.h>

#include <sys/stat.h>

namespace td
{
// True for the text form of an idea uuid: 32 lower-case hexadecimal digits.
bool IsIdeaUuidText(const juce::String& text);

// Reads an idea uuid from service text. Accepts the 32-digit form in either
// case and the dashed form; the null uuid is refused. InvalidArgument when
// the text is not a uuid.
Result ParseIdeaUuid(const juce::String& text, juce::Uuid& uuid);

// The folder and document of an idea, built from its uuid alone:
// <ideas>/<uuid>/ and <ideas>/<uuid>/<uuid>.td.
juce::File GetIdeaFolderForUuid(const juce::File& ideasFolder, const juce::Uuid& uuid);
juce::File GetIdeaDocumentForUuid(const juce::File& ideasFolder, const juce::Uuid& uuid);

// The child `name` of `folder` as juce::File::getChildFile gives it, joined
// without parsing the path again when the name is a plain one (no
// separators, not "." or ".."): a pass names files of thousands of ideas.
juce::File ChildOf(const juce::File& folder, const juce::String& name);

// The device (or cloud) summary of an idea document in the summaries folder,
// as GetIdeaJsonFile names it: "<stem>.json" / "<stem>_cloud.json", a plain
// child of the folder, named without looking at the disk: for readers that
// refuse a link themselves (the summaries a pass reads through its folder
// handle). Empty when the name is not a safe file name. The folder's own
// path is not resolved again on every call: passes look up two summaries of
// each of thousands of ideas.
juce::File NameSummaryFile(const juce::File& cacheFolder, const juce::File& document, bool cloudCopy);

// As juce::File::existsAsFile (something that is not a folder, links
// followed), with one look-up instead of two.
bool ExistsAsFile(const juce::File& file);

// A handle on a folder through which files below it are looked up by their
// path from the folder: each look-up walks only that part, not the
// folder's own path again (a stage looks up the documents of thousands of
// ideas). A file elsewhere, or a folder that cannot be opened, is looked up
// by its full path. Closed with the object.
class FolderHandle
{
public:
    explicit FolderHandle(const juce::File& folder);
    ~FolderHandle();
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // As ExistsAsFile(file).
    bool ExistsAsFile(const juce::File& file) const;
    // As lstat(file): false when there is nothing there.
    bool LinkStatus(const juce::File& file, struct stat& info) const;

private:
    bool Status(const juce::File& file, struct stat& info, bool followLinks) const;

    juce::String m_prefix; // the folder's path with a separator at the end
    int m_fd = -1;
};

// The idea summaries of the summaries folder: files named "*.json" in the
// folder and in its sub-folders, depth first in the order the folders list
// them. Links are never followed: a summary that is a link, or a
// sub-folder that is one, is left out (nothing outside the folder is
// listed). Read from the folder listings alone where they say what an
// entry is.
juce::Array<juce::File> ListSummaryFiles(const juce::File& folder);

// True when ListFolder(folder, suffix) would not be empty; stops at the
// first such file.
bool FolderHasEntryEndingWith(const juce::File& folder, const juce::String& suffix);

// The entries of one folder (not its subfolders) whose names end with
// `suffix`: files (a link counts as what it leads to) or, with
// `directories`, folders. Read from the folder listing alone, without asking
// the system about each entry unless the listing does not say what it is: a
// pass walks folders of thousands of summaries and ideas.
juce::Array<juce::File> ListFolder(const juce::File& folder, const juce::String& suffix, bool directories = false);

// True when `extension` (with or without the dot, any case) is one of the
// ';'-separated `audioExtensions` ("wav;flac;ogg;mp3").
bool IsAudioFileExtension(const juce::String& extension, const juce::String& audioExtensions);

// Where a listed file of an idea goes: the document's own name lands beside
// the document, an audio file in the idea's "Audio" folder, anything else
// beside the document. The name must be a bare safe name; the "Audio" folder
// is created when missing. The idea's folder is never created here: NotFound
// when it is missing (the idea was deleted here meanwhile, or whoever brings
// a new idea has not made it). InvalidArgument (nothing created) for any
// other name, or when the result would leave the idea folder.
Result ResolveIdeaAssetFile(const juce::File& document, const juce::String& name,
                            const juce::String& audioExtensions, juce::File& result);

// True when a download address from the service may be fetched: https on
// the service's own host, or plain http when the service itself is a
// loopback address on that same host. No user name or password in it.
bool IsAcceptableDownloadUrl(const juce::String& address, const juce::URL& serviceUrl);
} // namespace td
