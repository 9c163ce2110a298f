#pragma once

#include "Core/Result.h"

#include <juce_core/juce_core.h>

namespace td
{
// An idea's folder is named with its uuid: 32 lowercase hexadecimal digits.
bool IsIdeaFolderName(const juce::String& stem);

// Deletes one idea's files from this device: the folder <ideas folder>/<stem>
// with everything in it, and its two JSON summaries in the ideas cache
// folder. The stem comes from library records and cloud summaries, so it is
// checked first: only a uuid-named folder directly inside the ideas folder,
// itself not a link, is ever deleted. InvalidArgument for any other stem;
// WriteFailed when something that exists could not be deleted; otherwise 0.
// With `keepCloudSummary` the cached cloud copy "<stem>_cloud.json" stays, so
// that an idea removed from this device only stays listed as a cloud idea;
// the device summary "<stem>.json" then goes only once the folder is gone.
Result DeleteIdeaFiles(const juce::String& stem, bool keepCloudSummary = false);

// Removes idea folders that deletes of an earlier version left behind: a
// uuid-named folder without its document, of an idea this device keeps no
// summary of (neither its own nor the cloud's), holding nothing but what a
// library pass fetched and looked at there (the idea's preview and its peaks
// in "Audio", the lock file), whose lock can be taken (nobody, in this
// process or another, has the idea open). Anything else in it (a take's
// audio, a file of another name) keeps the folder, and so does an empty one
// (an idea being made). Returns how many were removed.
int RemoveLeftoverIdeaFolders();

// Removes the staging folders of idea copies (TDDocument::Duplicate) and of
// ideas being removed (RemoveFolderAtOnce) whose process no longer runs: what
// a copy or a removal killed half way left in the ideas folder. Those of this
// or another live process are left alone. Returns how many were removed.
int RemoveAbandonedIdeaCopies();
} // namespace td
