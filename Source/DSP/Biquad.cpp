/*
 * Computes second-order filter coefficients in double precision from a type, gain, frequency,
 * bandwidth and sample rate, stores them as floats divided by a0, and filters samples in direct
 * form II with two state values that carry over between calls. Init, Copy and SetCoefficients
 * change only coefficients, so a section can be retuned while it keeps filtering. BiquadSmoother
 * holds a start set, an end set and one queued set, and a Smoother whose value runs from 0 to 1.
 * Each AdvanceBQSmootherN call writes the blend of start and end into the target section, and a
 * queued change begins only once the current glide has finished.
 */
#include "DSP/Biquad.h"

#include <cmath>
#include <initializer_list>

namespace td
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kHalfLn2 = 0.34657359027997264;
} // namespace

void Biquad::InitBiquadWidth(BQType type, float gainDb, float frequency, float bandwidth, float sampleRate) noexcept
{
    // A is 10^(gain/40), so +6 dB gives A ≈ 1.995 and the shelves and the peak reach A² ≈ 3.98 in
    // power, the full 6 dB, on their boosted side.
    const double A = std::pow(10.0, static_cast<double>(gainDb) / 40.0);
    const double w0 = 2.0 * kPi * static_cast<double>(frequency) / static_cast<double>(sampleRate);
    const double s = std::sin(w0);
    const double c = std::cos(w0);
    const double bw = static_cast<double>(bandwidth);
    // Bandwidth in octaves becomes alpha as s·sinh(ln2/2 · BW · w0/s); the w0/s factor makes the
    // bandwidth hold at the digital frequency.
    const double alpha = s * std::sinh(kHalfLn2 * bw * w0 / s);
    // At 0 dB A is 1, and for both shelves the numerator then equals the denominator term by term,
    // so the filter is flat.
    const double beta = std::sqrt(2.0 * A) * alpha;

    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a0 = 0.0, a1 = 0.0, a2 = 0.0;
    switch (type)
    {
        case kBQLowpass:
            b0 = (1.0 - c) / 2.0;
            b1 = 1.0 - c;
            b2 = (1.0 - c) / 2.0;
            a0 = 1.0 + alpha;
            a1 = -2.0 * c;
            a2 = 1.0 - alpha;
            break;
        case kBQHighpass:
            b0 = (1.0 + c) / 2.0;
            b1 = -(1.0 + c);
            b2 = (1.0 + c) / 2.0;
            a0 = 1.0 + alpha;
            a1 = -2.0 * c;
            a2 = 1.0 - alpha;
            break;
        case kBQLowShelf:
            b0 = A * ((A + 1.0) - (A - 1.0) * c + beta);
            b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c);
            b2 = A * ((A + 1.0) - (A - 1.0) * c - beta);
            a0 = (A + 1.0) + (A - 1.0) * c + beta;
            a1 = -2.0 * ((A - 1.0) + (A + 1.0) * c);
            a2 = (A + 1.0) + (A - 1.0) * c - beta;
            break;
        case kBQHighShelf:
            b0 = A * ((A + 1.0) + (A - 1.0) * c + beta);
            b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c);
            b2 = A * ((A + 1.0) + (A - 1.0) * c - beta);
            a0 = (A + 1.0) - (A - 1.0) * c + beta;
            a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c);
            a2 = (A + 1.0) - (A - 1.0) * c - beta;
            break;
        case kBQPeak:
            // With A = 1, alpha·A equals alpha/A, so a 0 dB peak is also flat.
            b0 = 1.0 + alpha * A;
            b1 = -2.0 * c;
            b2 = 1.0 - alpha * A;
            a0 = 1.0 + alpha / A;
            a1 = -2.0 * c;
            a2 = 1.0 - alpha / A;
            break;
        case kBQNotch:
            b0 = 1.0;
            b1 = -2.0 * c;
            b2 = 1.0;
            a0 = 1.0 + alpha;
            a1 = -2.0 * c;
            a2 = 1.0 - alpha;
            break;
        case kBQBandpass:
            b0 = alpha;
            b1 = 0.0;
            b2 = -alpha;
            a0 = 1.0 + alpha;
            a1 = -2.0 * c;
            a2 = 1.0 - alpha;
            break;
        case kBQAllpass:
        {
            // The allpass turns the bandwidth into k. Its numerator is the denominator in reverse
            // order, so the gain is 1 at every frequency and only the phase moves.
            const double p = std::pow(2.0, bw);
            const double k = s * (p - 1.0) / std::sqrt(p);
            b0 = 1.0 - k;
            b1 = -2.0 * c;
            b2 = 1.0 + k;
            a0 = 1.0 + k;
            a1 = -2.0 * c;
            a2 = 1.0 - k;
            break;
        }
        default:
            // No formula for this type (the equaliser admits one more type
            // value than there are filters): the section is bypassed rather
            // than normalised by a zero a0.
            m_sampleRate = sampleRate;
            SetCoefficients(1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
            return;
    }

    m_sampleRate = sampleRate;
    // Dividing by a0 leaves an implied a0 of 1, which ApplyBQ and ProcessSample rely on by never
    // using it.
    m_b0 = static_cast<float>(b0 / a0);
    m_b1 = static_cast<float>(b1 / a0);
    m_b2 = static_cast<float>(b2 / a0);
    m_a1 = static_cast<float>(a1 / a0);
    m_a2 = static_cast<float>(a2 / a0);
}

// Inverts the Q-to-octaves relation, and dividing by log10(2) turns a decade logarithm into
// octaves. Example: q = 1.414 gives q2 = 2, u = 1.25 and v = 2.5; the square root of 2.5²·0.25 − 1
// is 0.75, and log2(2) gives 1 octave.
float Biquad::QToBandwidth(float q) noexcept
{
    const float q2 = q * q;
    const float u = (1.0f + 2.0f * q2) / (2.0f * q2);
    const float v = (1.0f + 2.0f * q2) / q2;
    return std::log10(u + std::sqrt(v * v * 0.25f - 1.0f)) / 0.30103f;
}

void Biquad::InitBiquadQ(BQType type, float gainDb, float frequency, float q, float sampleRate) noexcept
{
    InitBiquadWidth(type, gainDb, frequency, QToBandwidth(q), sampleRate);
}

void Biquad::InitLowpassWidth(float frequency, float bandwidth, float sampleRate) noexcept
{
    InitBiquadWidth(kBQLowpass, 0.0f, frequency, bandwidth, sampleRate);
}

void Biquad::InitHighshelfQ(float gainDb, float frequency, float q, float sampleRate) noexcept
{
    InitBiquadQ(kBQHighShelf, gainDb, frequency, q, sampleRate);
}

void Biquad::ApplyBQ(float* samples, int count) noexcept
{
    // A null pointer or a count below 1 does nothing, and the state stays as it was.
    if (samples == nullptr || count < 1)
        return;

    // Copying into locals means stores through samples, which could alias the members, never force
    // them to be reloaded. The state is written back once, after the loop.
    const float a1 = m_a1, a2 = m_a2, b0 = m_b0, b1 = m_b1, b2 = m_b2;
    float w1 = m_w1, w2 = m_w2;
    for (int i = 0; i < count; ++i)
    {
        // w is the input less the feedback from the two previous w values. The output is the
        // feed-forward sum over w, w1 and w2.
        const float w = samples[i] - a1 * w1 - a2 * w2;
        samples[i] = b0 * w + b1 * w1 + b2 * w2;
        w2 = w1;
        w1 = w;
    }
    m_w1 = w1;
    m_w2 = w2;
}

void Biquad::Reset() noexcept
{
    m_w1 = 0.0f;
    m_w2 = 0.0f;
}

void Biquad::Copy(const Biquad* other) noexcept
{
    // A null or self copy is ignored. The state is not copied, so the receiving section filters on
    // without a jump.
    if (other == nullptr || other == this)
        return;

    m_sampleRate = other->m_sampleRate;
    SetCoefficients(other->m_b0, other->m_b1, other->m_b2, other->m_a1, other->m_a2);
}

void Biquad::SetCoefficients(float b0, float b1, float b2, float a1, float a2) noexcept
{
    m_b0 = b0;
    m_b1 = b1;
    m_b2 = b2;
    m_a1 = a1;
    m_a2 = a2;
}

//==============================================================================
void BiquadSmoother::InitBQSmoother(Biquad* target, float rampTime, float sampleRate) noexcept
{
    // Zeroes the start, end and queued sets and gives them rate 0. The target's own coefficients
    // are left as they are until a glide or a set writes them.
    m_ramp.ClearData();
    m_ramp.InitSmoother(rampTime, sampleRate);
    for (Biquad* set : { &m_start, &m_end, &m_pendingSet })
    {
        set->m_sampleRate = 0.0f;
        set->SetCoefficients(0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    }
    m_pending = false;
    m_target = target;
}

void BiquadSmoother::SetBQSmoother(const Biquad* b) noexcept
{
    // A ramp value of 1 ends any glide. The queue is dropped so that a queued change cannot later
    // override this direct set.
    m_ramp.SetSmoother(1.0f);
    m_pending = false;
    if (m_target != nullptr && b != nullptr)
        m_target->Copy(b);
}

void BiquadSmoother::StartGlide(const Biquad& end) noexcept
{
    // The start is the target's current coefficients, which may be values from partway through a
    // glide, so a chained glide begins where the filter actually is.
    m_start.Copy(m_target);
    m_end.Copy(&end);
    m_ramp.SetSmoother(0.0f);
    m_ramp.PrimeSmoother(1.0f);
}

void BiquadSmoother::PrimeBQSmoother(const Biquad* b) noexcept
{
    if (b == nullptr || m_target == nullptr)
        return;

    if (m_ramp.IsRamping())
    {
        // A later call overwrites m_pendingSet, so only the newest change asked for during a glide
        // survives.
        m_pendingSet.Copy(b);
        m_pending = true;
        return;
    }

    StartGlide(*b);
}

void BiquadSmoother::AdvanceBQSmootherN(int n) noexcept
{
    if (m_target == nullptr)
        return;

    // Usually one pass. A second pass happens only when this advance finished the glide with a
    // change queued, and that new glide is then also advanced by n in the same call.
    while (m_ramp.IsRamping())
    {
        m_ramp.AdvanceSmootherN(n);
        const float t = m_ramp.GetValue();

        // Straight-line blend: for example, a1 going from −1.8 to −1.6 at t = 0.5 becomes −1.7.
        m_target->m_a1 = m_start.m_a1 + t * (m_end.m_a1 - m_start.m_a1);
        m_target->m_a2 = m_start.m_a2 + t * (m_end.m_a2 - m_start.m_a2);
        m_target->m_b0 = m_start.m_b0 + t * (m_end.m_b0 - m_start.m_b0);
        m_target->m_b1 = m_start.m_b1 + t * (m_end.m_b1 - m_start.m_b1);
        m_target->m_b2 = m_start.m_b2 + t * (m_end.m_b2 - m_start.m_b2);

        if (m_ramp.IsRamping() || ! m_pending)
            break;

        // The glide just ended with a change queued: glide on from here.
        m_pending = false;
        StartGlide(m_pendingSet);
    }
}
} // namespace td
