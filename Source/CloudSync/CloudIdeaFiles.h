#pragma once

// The changes the cloud client makes to an idea's files: its summaries, the
// idea's folder and the files in it. Each takes the held lock of the idea
// (HeldIdeaLock) and acts on that idea alone (the files are named from the
// lock), so a change made without the lock, or to another idea than the one
// whose lock is held, does not compile or cannot be named.
//
// Every source of the cloud client sees this header first (the build
// includes it before anything else, and defines TD_CLOUD_CLIENT_SOURCE), and
// the plain writers of summaries and idea folders are unusable from there on:
// the client has no other way to change an idea's files. Writers of the client's own bookkeeping (the
// pending list, its records of deletes) are not idea files and stay free.

#include "Core/FileHelpers.h"
#include "Core/Result.h"
#include "Model/ICloudSyncController.h"
#include "Model/IdeaJsonFiles.h"

#include <juce_core/juce_core.h>

namespace td::cloud
{
// The idea's device summary ("<uuid>.json", `cloud` false) or cloud summary
// ("<uuid>_cloud.json") in the summaries folder `cache`.
juce::File SummaryOf(const HeldIdeaLock& lock, const juce::File& cache, bool cloud);

// Replaces the summary with `text` (empty text writes nothing).
Result WriteSummary(const HeldIdeaLock& lock, const juce::File& cache, bool cloud, const juce::String& text);
// Stamps "Revision" and "Modified" into the summary, its other keys kept.
// NotFound when it does not exist.
Result StampSummary(const HeldIdeaLock& lock, const juce::File& cache, bool cloud, int revision, bool modified);
// Copies the cloud summary over the device summary (`toDevice`) or the
// device summary over the cloud summary. Nothing happens without the source.
Result CopySummary(const HeldIdeaLock& lock, const juce::File& cache, bool toDevice);
// Removes the summary.
void RemoveSummary(const HeldIdeaLock& lock, const juce::File& cache, bool cloud);

// Removes a file in the idea's folder (refused for any other file).
bool RemoveIdeaFile(const HeldIdeaLock& lock, const juce::File& file);
// Removes the idea's folder, whatever it holds (a preview a library pass
// fetched of an idea never opened here has no document), in one step as
// others see it (RemoveFolderAtOnce); nothing when it is not a plain folder
// named with the idea's uuid inside the ideas folder. True when no such
// folder is left.
bool RemoveIdeaFolder(const HeldIdeaLock& lock);
// True when `file` lies inside the idea's folder.
bool IsInIdea(const HeldIdeaLock& lock, const juce::File& file);

// For tests (and the soak): called by each change above right before it is
// made, on the thread that makes it, with the idea's folder and the file
// changed (the folder itself for its removal). Null (the default): not
// called.
using IdeaChangeHook = void (*)(const juce::File& ideaFolder, const juce::File& changed);
void SetIdeaChangeHookForTests(IdeaChangeHook hook);
} // namespace td::cloud

// In the client's own sources (not in tests, which set up what they need).
#if defined(TD_CLOUD_CLIENT_SOURCE) && !defined(TD_CLOUD_IDEA_FILES_DOORS)
#pragma GCC poison WriteIdeaJsonFile WriteIdeaJsonContent StampIdeaRevision WriteIdeaJsonToFile RemoveFolderAtOnce
#endif
