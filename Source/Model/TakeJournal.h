#pragma once

// The journal of a running take: a small file beside the take's audio, in
// the idea's audio folder, that tells what the idea's document needs to make
// the take a clip (the file's name, the track, where on the timeline the take
// begins, its sample rate). It is written (atomically, synced)
// before the take's first frame can reach the disk, written again once the
// take's place on the timeline is known, and removed once the idea's saved
// document names the take as a clip.
//
// A program that is killed while a take runs (or a machine that loses its
// power) leaves the journal behind with the frames the writer got to disk:
// when the idea is next opened, holding its lock, the take is adopted from
// it (TDController::adoptLeftOverTakes).
//
// The journal names its take by a bare file name in its own folder; a
// journal is read as untrusted text (a damaged one is refused, never acted
// on).

#include "Core/Result.h"

#include <juce_core/juce_core.h>

namespace td
{
struct TakeJournal
{
    // Journals are ".<take file name>.take" in the take's folder.
    static constexpr const char* kExtension = ".take";
    // Journals are a few hundred bytes; anything larger is not one.
    static constexpr juce::int64 kMaxBytes = 16 * 1024;
    static constexpr int kMaxTracks = 64;

    juce::String take; // the take's file name, in the journal's folder
    int track = -1;
    long long start = -1; // timeline sample of the take's first frame; -1: not known yet
    double sampleRate = 0.0; // the take's, as its file's header also tells (0: not known)

    // The journal of the take `takeFile` (beside it).
    static juce::File JournalOf(const juce::File& takeFile);
    // Whether `file` is named as a journal.
    static bool IsJournalName(const juce::String& fileName);
    // The journals in `folder` (none for a missing folder).
    static juce::Array<juce::File> FindIn(const juce::File& folder);

    // Writes the journal of this take into `folder` (replaced atomically and
    // synced). InvalidArgument for a take name that is not a bare file name.
    Result WriteInto(const juce::File& folder) const;
    // Reads `journal`: InvalidArgument (with `problem`) for a journal that is
    // damaged or names its take by anything but a bare file name; NotFound,
    // Failed as a read gives them.
    static Result Read(const juce::File& journal, TakeJournal& out, juce::String& problem);
    // The take's file, in the journal's folder (InvalidArgument when its name
    // cannot be a child of that folder).
    Result TakeFileIn(const juce::File& folder, juce::File& file) const;
};
} // namespace td
