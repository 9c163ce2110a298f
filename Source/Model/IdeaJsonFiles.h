#pragma once

// The idea JSON summary files in the ideas cache folder: "<stem>.json" (this
// device's copy) and "<stem>_cloud.json" (the last cloud copy), where stem is
// the idea file's name without extension. A file holds the UTF-8 JSON text
// followed by one zero byte. The document writes the device copy on every
// save; the cloud client reads and rewrites both.

#include "Core/Result.h"

#include <juce_core/juce_core.h>

namespace td
{
class AtomicFileReplacement;
class ResolvedFolder;

// Largest summary file that is read.
constexpr juce::int64 kMaxIdeaJsonFileBytes = 16 * 1024 * 1024;

// "<stem>.json" or "<stem>_cloud.json" for an idea file (its name without
// extension is the stem).
juce::String GetIdeaJsonFileName(const juce::File& ideaFile, bool cloudCopy);
// That file in `cacheFolder`; in the configured ideas cache folder when the
// folder is not given.
juce::File GetIdeaJsonFile(const juce::File& ideaFile, bool cloudCopy, const juce::File& cacheFolder = {});
// That file in a cache folder resolved beforehand (one resolution serves
// every summary of a save).
juce::File GetIdeaJsonFile(const juce::File& ideaFile, bool cloudCopy, const ResolvedFolder& cacheFolder);

// A JSON value as an int: numbers truncated and clamped, numeric text read,
// anything else 0.
int JsonToInt(const juce::var& value);

// Whether an idea that lasts `durationSeconds` has a preview: one is
// rendered for an idea of at least a whole second, and a summary with files
// names the preview for those ideas only (a summary that named one the idea
// never gets would keep its upload from ever completing).
bool IdeaHasPreview(double durationSeconds);

// Renders a summary object as the system writes it: multi-line, at most 20
// decimal places.
juce::String IdeaJsonToText(const juce::var& json);

// Parses summary text that may come from another device: bounded nesting and
// number lengths; Failed (with `problem`) when it is not valid JSON.
Result ParseIdeaJsonText(const juce::String& text, juce::var& result, juce::String* problem = nullptr);

// Reads one summary file (text up to the first zero byte). NotFound when the
// file is missing, Failed when it is too large or does not parse.
Result ReadIdeaJsonFile(const juce::File& file, juce::var& result);

// Writes `json` into `file` as UTF-8 plus one zero byte, atomically. Ok for
// empty text (nothing written); WriteFailed (logged) when the write failed.
Result WriteIdeaJsonFile(const juce::File& file, const juce::String& json);
// Writes `json` as a summary file's content (UTF-8 plus one zero byte) into
// the temporary file of `replacement`, which the caller commits (together
// with other files). WriteFailed when it could not be written; empty text is
// written as the zero byte alone, so only call it with text.
Result WriteIdeaJsonContent(AtomicFileReplacement& replacement, const juce::String& json);

// The revision stamp of an idea's device or cloud copy: "Revision" as an
// integer (0 when missing) and "Modified" as a bool (false when missing).
// NotFound when that copy does not exist (outputs untouched).
Result GetIdeaRevision(const juce::File& ideaFile, bool cloudCopy, int& revision, bool* modified,
                       const juce::File& cacheFolder = {});
// The same from a cache folder resolved beforehand.
Result GetIdeaRevision(const juce::File& ideaFile, bool cloudCopy, int& revision, bool* modified,
                       const ResolvedFolder& cacheFolder);

// The revision a save stamps on the idea's device copy: the one that copy
// names (the revision this device fetched or sent last), or the cloud
// copy's for an idea without one; 0 without either.
int SavedIdeaRevision(const juce::File& ideaFile, const juce::File& cacheFolder = {});

// Stamps "Revision" and "Modified" into an idea's device or cloud copy,
// keeping its other keys. NotFound when that copy does not exist,
// WriteFailed when it is not a readable object or cannot be written.
Result StampIdeaRevision(const juce::File& ideaFile, bool cloudCopy, int revision, bool modified,
                         const juce::File& cacheFolder = {});
} // namespace td
