/*
 * Turns the host play head's report for one block into a HostPosition and drops any tempo or
 * signature outside the accepted ranges. It then merges the fields that were kept into the idea's
 * tempo and signature. ReadHostPosition fetches the position and passes it to ToHostPosition, and
 * AdoptHostTempoSignature relies on the flags set there.
 */
#include "HostTransport.h"

#include <cmath>

namespace td
{
bool IsAcceptableHostTempo(double tempo) noexcept
{
    // E.g. 120 passes, while 0, negative tempos, 1000 and NaN fail.
    return std::isfinite(tempo) && tempo > 0.0 && tempo <= kMaxHostTempo;
}

bool IsAcceptableHostSignature(int numerator, int denominator) noexcept
{
    // The sign is checked before the cast so that a negative denominator cannot wrap to a large
    // unsigned note value.
    return numerator >= 1 && numerator <= kMaxHostBeatsPerMeasure && denominator > 0
           && TimeSignature::IsValidNote(static_cast<std::uint32_t>(denominator));
}

bool ToHostPosition(const juce::AudioPlayHead::PositionInfo& info, HostPosition& position) noexcept
{
    const auto samples = info.getTimeInSamples();
    if (!samples.hasValue())
        return false;

    // The reset comes after the sample check, so a failed read leaves the caller's previous
    // position unchanged.
    position = HostPosition {};
    position.playing = info.getIsPlaying();
    position.samples = static_cast<std::int64_t>(*samples);

    // A rejected tempo leaves hasTempo false and tempo at 0.
    if (const auto bpm = info.getBpm(); bpm.hasValue() && IsAcceptableHostTempo(*bpm))
    {
        position.hasTempo = true;
        position.tempo = *bpm;
    }
    if (const auto sig = info.getTimeSignature();
        sig.hasValue() && IsAcceptableHostSignature(sig->numerator, sig->denominator))
    {
        position.hasSignature = true;
        position.signature = TimeSignature(static_cast<std::uint32_t>(sig->numerator),
                                           static_cast<TimeSignature::NoteType>(sig->denominator));
    }
    return true;
}

bool ReadHostPosition(juce::AudioPlayHead* playHead, HostPosition& position) noexcept
{
    if (playHead == nullptr)
        return false;
    const auto info = playHead->getPosition();
    if (!info.hasValue())
        return false;
    return ToHostPosition(*info, position);
}

TempoSignature AdoptHostTempoSignature(const HostPosition& host, const TempoSignature& idea) noexcept
{
    TempoSignature adopted = idea;
    // Only flagged fields replace the idea's own values.
    if (host.hasTempo)
        adopted.SetTempo(host.tempo);
    if (host.hasSignature)
        adopted.SetTimeSignature(host.signature);
    return adopted;
}
} // namespace td
