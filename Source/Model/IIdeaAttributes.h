#pragma once

// The metadata of one idea as the controller, the views and the cloud client
// see it. Texts are UTF-8.

#include "Engine/TimeValues.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <set>
#include <string>

namespace td
{
// Ruler marks of the idea view.
enum class TickMarkMode : std::int32_t
{
    Beats = 0,
    Measures = 1,
    Seconds = 2
};

class IIdeaAttributes
{
public:
    virtual juce::Uuid GetUuid() const = 0;
    virtual void SetUuid(juce::Uuid uuid) = 0;
    virtual std::string GetName() const = 0;
    virtual void SetName(std::string name) = 0;
    virtual std::string GetFileName() const = 0;
    virtual void SetFileName(std::string name) = 0;
    virtual std::string GetIconFileName() const = 0;
    virtual void SetIconFileName(std::string name) = 0;
    virtual std::string GetNotes() const = 0;
    virtual void SetNotes(std::string notes) = 0;
    // Red in bits 0-7, green in 8-15, blue in 16-23.
    virtual int GetColor() const = 0;
    virtual void SetColor(int color) = 0;
    virtual int GetTimesSaved() const = 0;
    virtual void SetTimesSaved(int times) = 0;
    virtual int GetTimesOpened() const = 0;
    virtual void SetTimesOpened(int times) = 0;
    // Inserts every tag's text into `tags`; what it held stays.
    virtual void GetTags(std::set<std::string>& tags) const = 0;
    // Replaces all tags.
    virtual void SetTags(const std::set<std::string>& tags) = 0;
    virtual void SetTickMarkMode(TickMarkMode mode) = 0;
    virtual TickMarkMode GetTickMarkMode() const = 0;
    virtual void SetSnapMode(SnapMode mode) = 0;
    virtual SnapMode GetSnapMode() const = 0;
    virtual const juce::Time& GetModificationTime() const = 0;
    virtual void SetModificationTime(juce::Time time) = 0;
    virtual const juce::Time& GetCreationTime() const = 0;
    virtual void SetCreationTime(juce::Time time) = 0;
    virtual std::string GetRecordDevice() const = 0;
    virtual void SetRecordDevice(std::string name) = 0;
    virtual std::string GetPlaybackDevice() const = 0;
    virtual void SetPlaybackDevice(std::string name) = 0;
    // Tracks of the idea whose clips end after sample 0 or whose input echo is on.
    virtual int GetNumUsedTracks() const = 0;
    // The idea JSON summary (multi-line, at most 20 decimal places); 0.
    virtual int ToJSONString(juce::String& out, bool withFiles) const = 0;

protected:
    // Attributes are never deleted through this interface.
    ~IIdeaAttributes() = default;
};
} // namespace td
