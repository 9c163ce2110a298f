#pragma once

#include "Engine/TimeValues.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace td
{
// What the host's play head says about one block, checked before the idea
// may adopt any of it. Hosts leave fields out or report nonsense (tempo 0, a
// beat note of 5): such a field is marked absent and the idea keeps its own
// value.
struct HostPosition
{
    bool playing = false;
    // Position of the block's first sample on the host's timeline; negative
    // during a pre-roll.
    std::int64_t samples = 0;

    bool hasTempo = false;
    double tempo = 0.0; // quarter notes per minute, in (0, kMaxHostTempo]

    bool hasSignature = false;
    TimeSignature signature;
};

// Tempo range accepted from a host.
inline constexpr double kMaxHostTempo = 999.0;
// Beats per measure accepted from a host (a measure:beat:tick value keeps the
// beat in eight bits).
inline constexpr int kMaxHostBeatsPerMeasure = 255;

bool IsAcceptableHostTempo(double tempo) noexcept;
// A numerator of 1 to kMaxHostBeatsPerMeasure over one of the twelve beat
// notes.
bool IsAcceptableHostSignature(int numerator, int denominator) noexcept;

// Reads the play head of the current block. False when there is no play head
// or it gives no position or no timeline position in samples: the block is
// then processed without following the host. Never allocates.
bool ReadHostPosition(juce::AudioPlayHead* playHead, HostPosition& position) noexcept;
// The checks of ReadHostPosition on a position already read.
bool ToHostPosition(const juce::AudioPlayHead::PositionInfo& info, HostPosition& position) noexcept;

// The tempo and time signature the idea takes from the host: each field the
// host did not give (or gave out of range) keeps the idea's own value.
TempoSignature AdoptHostTempoSignature(const HostPosition& host, const TempoSignature& idea) noexcept;
} // namespace td
