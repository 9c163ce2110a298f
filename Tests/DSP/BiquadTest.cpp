/*
 * Checks td::Biquad against a separate double-precision implementation of the same coefficient
 * formulas. Each design is built by Design::Apply, its stored float coefficients are read back,
 * and it is compared in three ways: coefficient by coefficient, by the frequency response computed
 * from the coefficients, and by the DFT of an impulse filtered through ApplyBQ. Tolerances come
 * from QuantisationError, the response change that rounding the reference coefficients to float
 * causes on its own. Further tests cover split versus whole processing, the bypass for types
 * without a formula, state copy and reset, and BiquadSmoother's linear glides between two
 * sections, including how it queues changes.
 */
#include "DSP/Biquad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using Complex = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;

// Normalised coefficients in double precision.
struct Coefficients
{
    // a0 is already divided out, so the denominator is 1 + a1 z^-1 + a2 z^-2.
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The cookbook set-up evaluated entirely in double precision (bandwidth in
// octaves), written independently of the production code.
Coefficients ReferenceFromWidth(int type, double gainDb, double f, double bw, double fs)
{
    // A is the amplitude to the power one half, 10^(gain/40); for 9 dB that is about 1.679, and
    // for 0 dB exactly 1.
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * kPi * f / fs;
    const double s = std::sin(w0), c = std::cos(w0);
    // Turns a bandwidth in octaves into alpha; the w0 / s factor adjusts for where the corner
    // falls between zero and Nyquist.
    const double alpha = s * std::sinh(std::log(2.0) / 2.0 * bw * w0 / s);
    // beta appears only in the two shelf cases.
    const double beta = std::sqrt(2.0 * A) * alpha;
    // k appears only in case 7.
    const double k = s * (std::pow(2.0, bw) - 1.0) / std::sqrt(std::pow(2.0, bw));

    double b0, b1, b2, a0, a1, a2;
    // Apply casts these numbers straight to td::BQType, so the case order must match that enum.
    // Case 7 is an all-pass because its numerator mirrors its denominator (b0 = a2, b2 = a0).
    switch (type)
    {
        case 0: b0 = (1 - c) / 2; b1 = 1 - c; b2 = (1 - c) / 2; a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha; break;
        case 1: b0 = (1 + c) / 2; b1 = -(1 + c); b2 = (1 + c) / 2; a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha; break;
        case 2:
            b0 = A * ((A + 1) - (A - 1) * c + beta);
            b1 = 2 * A * ((A - 1) - (A + 1) * c);
            b2 = A * ((A + 1) - (A - 1) * c - beta);
            a0 = (A + 1) + (A - 1) * c + beta;
            a1 = -2 * ((A - 1) + (A + 1) * c);
            a2 = (A + 1) + (A - 1) * c - beta;
            break;
        case 3:
            b0 = A * ((A + 1) + (A - 1) * c + beta);
            b1 = -2 * A * ((A - 1) + (A + 1) * c);
            b2 = A * ((A + 1) + (A - 1) * c - beta);
            a0 = (A + 1) - (A - 1) * c + beta;
            a1 = 2 * ((A - 1) - (A + 1) * c);
            a2 = (A + 1) - (A - 1) * c - beta;
            break;
        case 4: b0 = 1 + alpha * A; b1 = -2 * c; b2 = 1 - alpha * A; a0 = 1 + alpha / A; a1 = -2 * c; a2 = 1 - alpha / A; break;
        case 5: b0 = 1; b1 = -2 * c; b2 = 1; a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha; break;
        case 6: b0 = alpha; b1 = 0; b2 = -alpha; a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha; break;
        case 7: b0 = 1 - k; b1 = -2 * c; b2 = 1 + k; a0 = 1 + k; a1 = -2 * c; a2 = 1 - k; break;
        // For a type outside 0..7, a0 is never set and all-zero coefficients are returned.
        default: return {};
    }
    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}

// Q to octaves in double precision: the inverse of Q = 1 / (2 sinh(ln2/2 * bw)).
double ReferenceBandwidthFromQ(double q)
{
    // u equals cosh(ln2 * bw), because 1 + 2 sinh^2 of half that angle is 1 + 1 / (2 Q^2). For
    // example, Q = 1/sqrt(2) gives u = 2, and log2(2 + sqrt 3) is about 1.90 octaves.
    const double u = (1.0 + 2.0 * q * q) / (2.0 * q * q);
    return std::log2(u + std::sqrt(u * u - 1.0));
}

Complex Response(const Coefficients& c, double f, double fs)
{
    // z1 is e^(-jw), so the two powers stand for z^-1 and z^-2 on the unit circle.
    const Complex z1 = std::polar(1.0, -2.0 * kPi * f / fs);
    const Complex z2 = z1 * z1;
    return (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
}

Coefficients Stored(const td::Biquad& b)
{
    return { b.GetB0(), b.GetB1(), b.GetB2(), b.GetA1(), b.GetA2() };
}

// The measured response: the DFT of the section's impulse response.
Complex MeasuredResponse(const std::vector<float>& impulseResponse, double f, double fs)
{
    // The sum covers only the vector's length, so it matches the true response once the impulse
    // response has decayed within that length.
    Complex sum = 0.0;
    const Complex step = std::polar(1.0, -2.0 * kPi * f / fs);
    Complex z = 1.0;
    for (const float h : impulseResponse)
    {
        sum += static_cast<double>(h) * z;
        z *= step;
    }
    return sum;
}

std::vector<double> FrequencyGrid(double fs, int points)
{
    std::vector<double> grid;
    // Spaced geometrically from 20 Hz to 0.49 fs. `points` must be at least 2, or i / (points - 1)
    // divides by zero.
    const double lo = 20.0, hi = 0.49 * fs;
    for (int i = 0; i < points; ++i)
        grid.push_back(lo * std::pow(hi / lo, i / double(points - 1)));
    return grid;
}

std::vector<float> Noise(int n, unsigned seed)
{
    // A fixed seed gives identical noise on every run, which the bitwise comparisons below rely
    // on.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v)
        x = dist(rng);
    return v;
}

bool BitwiseEqual(const std::vector<float>& a, const std::vector<float>& b)
{
    // memcmp compares bit patterns, so it tells +0 from -0 where == would not.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

struct Design
{
    int type;
    double gainDb;
    double frequency;
    double widthOrQ;
    double fs;
    bool fromQ;

    std::string Describe() const
    {
        return "type " + std::to_string(type) + ", " + std::to_string(gainDb) + " dB, "
               + std::to_string(frequency) + " Hz, " + (fromQ ? "Q " : "width ") + std::to_string(widthOrQ)
               + ", fs " + std::to_string(fs);
    }

    // The production setup takes floats, so every design value is narrowed before use.
    void Apply(td::Biquad& b) const
    {
        if (fromQ)
            b.InitBiquadQ(static_cast<td::BQType>(type), float(gainDb), float(frequency), float(widthOrQ), float(fs));
        else
            b.InitBiquadWidth(static_cast<td::BQType>(type), float(gainDb), float(frequency), float(widthOrQ),
                              float(fs));
    }

    Coefficients Reference() const
    {
        // The Q is converted to octaves in double here; the coefficient tests instead take
        // QToBandwidth's float result.
        const double bw = fromQ ? ReferenceBandwidthFromQ(widthOrQ) : widthOrQ;
        return ReferenceFromWidth(type, gainDb, frequency, bw, fs);
    }
};

// Makes 8 types × 4 frequencies × 6 width or Q values = 192 designs per rate and gain; two rates
// and three gains give 1152.
std::vector<Design> AllDesigns(const std::vector<double>& rates, const std::vector<double>& gains)
{
    std::vector<Design> designs;
    for (int type = 0; type <= 7; ++type)
        for (const double fs : rates)
            for (const double f : { 200.0, 1000.0, 4000.0, 12000.0 })
                for (const double g : gains)
                {
                    for (const double width : { 0.3, 1.0, 2.5 })
                        designs.push_back({ type, g, f, width, fs, false });
                    // The middle Q is the float nearest 1/sqrt(2), so narrowing it in Apply loses
                    // nothing.
                    for (const double q : { 0.5, 0.7071067690849304, 3.0 })
                        designs.push_back({ type, g, f, q, fs, true });
                }
    return designs;
}
} // namespace

// The reference coefficients rounded to float: what storing the formulas'
// double-precision results in single precision gives at best.
Coefficients RoundedToFloat(const Coefficients& c)
{
    // Round-trips each coefficient through float, so the later arithmetic still runs in double.
    return { double(float(c.b0)), double(float(c.b1)), double(float(c.b2)), double(float(c.a1)), double(float(c.a2)) };
}

// The error that rounding the coefficients to float alone causes at f: the
// unavoidable part of any single-precision section's deviation.
double QuantisationError(const Coefficients& reference, double f, double fs)
{
    // Compares the rounded and unrounded reference at the same frequency.
    return std::abs(Response(RoundedToFloat(reference), f, fs) - Response(reference, f, fs));
}

// The stored coefficients are the formulas evaluated in double precision and
// rounded to float, for every type, from a width and from a Q (the Q to
// octaves conversion is single precision by design, so the reference takes
// its result; the conversion itself is checked against double precision
// below). Their response therefore deviates from the double-precision
// response by no more than rounding the coefficients causes.
TEST(Biquad, CoefficientResponseMatchesDoublePrecisionFormulas)
{
    const auto grid44 = FrequencyGrid(44100.0, 64);
    const auto grid48 = FrequencyGrid(48000.0, 64);

    for (const Design& d : AllDesigns({ 44100.0, 48000.0 }, { -12.0, 0.0, 9.0 }))
    {
        SCOPED_TRACE(d.Describe());
        td::Biquad b;
        d.Apply(b);
        EXPECT_FLOAT_EQ(b.GetSampleRate(), float(d.fs));

        // Taking the production bandwidth keeps the conversion's float rounding out of this
        // comparison.
        const double bw = d.fromQ ? double(td::Biquad::QToBandwidth(float(d.widthOrQ))) : d.widthOrQ;
        const Coefficients ref = ReferenceFromWidth(d.type, d.gainDb, d.frequency, bw, d.fs);
        const Coefficients got = Stored(b);

        // Each coefficient within one float step of the rounded reference.
        const double pairs[5][2] = { { got.b0, ref.b0 }, { got.b1, ref.b1 }, { got.b2, ref.b2 },
                                     { got.a1, ref.a1 }, { got.a2, ref.a2 } };
        for (const auto& p : pairs)
            ASSERT_NEAR(p[0], p[1], 1.2e-7 * std::max(1.0, std::abs(p[1])));

        for (const double f : (d.fs == 44100.0 ? grid44 : grid48))
        {
            const Complex expected = Response(ref, f, d.fs);
            const Complex actual = Response(got, f, d.fs);
            // Twice the quantisation error plus a relative 1e-6; the magnitude is floored at 1e-3
            // so deep notches still get a small absolute margin.
            const double allowed = 2.0 * QuantisationError(ref, f, d.fs) + 1e-6 * std::max(std::abs(expected), 1e-3);
            ASSERT_LE(std::abs(actual - expected), allowed)
                << "at " << f << " Hz: expected " << expected << ", got " << actual;
        }

    }
}

// Filtering an impulse with ApplyBQ and transforming the result gives the
// same response: the direct form II recursion matches the coefficients. The
// allowance adds the single-precision recursion's own rounding (a noise floor
// near 1e-5 of full scale) to the coefficients' rounding.
TEST(Biquad, FilteredImpulseResponseMatchesDoublePrecisionFormulas)
{
    const auto grid = FrequencyGrid(48000.0, 24);
    // Long enough for every design's impulse response to die away before the DFT truncates it.
    constexpr int kLength = 16384;

    for (const Design& d : AllDesigns({ 48000.0 }, { 6.0 }))
    {
        SCOPED_TRACE(d.Describe());
        td::Biquad b;
        d.Apply(b);
        std::vector<float> h(kLength, 0.0f);
        h[0] = 1.0f;
        b.ApplyBQ(h.data(), kLength);

        const double bw = d.fromQ ? double(td::Biquad::QToBandwidth(float(d.widthOrQ))) : d.widthOrQ;
        const Coefficients ref = ReferenceFromWidth(d.type, d.gainDb, d.frequency, bw, d.fs);
        for (const double f : grid)
        {
            const Complex expected = Response(ref, f, d.fs);
            const Complex actual = MeasuredResponse(h, f, d.fs);
            // The 2e-4 relative term covers the recursion's own float rounding, floored at 0.05 so
            // stopbands are not held to an unreachable bound.
            const double allowed = 2.0 * QuantisationError(ref, f, d.fs) + 2e-4 * std::max(std::abs(expected), 0.05);
            ASSERT_LE(std::abs(actual - expected), allowed)
                << "at " << f << " Hz: expected " << expected << ", got " << actual;
        }
    }
}

TEST(Biquad, QOfOneOverRootTwoIsAboutOnePointNineOctaves)
{
    EXPECT_NEAR(td::Biquad::QToBandwidth(0.7071f), 1.9, 0.001);
    for (const double q : { 0.1, 0.5, 0.7071, 1.0, 2.0, 10.0 })
    {
        SCOPED_TRACE(q);
        // Compares QToBandwidth with the double-precision inverse to a relative 1e-5 over a decade
        // either side of Q = 1.
        EXPECT_NEAR(td::Biquad::QToBandwidth(float(q)), ReferenceBandwidthFromQ(q), 1e-5 * std::max(1.0, ReferenceBandwidthFromQ(q)));
    }
}

TEST(Biquad, NamedSetupsEqualTheGeneralOnes)
{
    td::Biquad named, general;
    // The named setups must give bit-identical coefficients to the general ones, not just close
    // ones.
    named.InitLowpassWidth(15000.0f, 2.0f, 44100.0f);
    general.InitBiquadWidth(td::kBQLowpass, 0.0f, 15000.0f, 2.0f, 44100.0f);
    EXPECT_EQ(named.GetB0(), general.GetB0());
    EXPECT_EQ(named.GetB1(), general.GetB1());
    EXPECT_EQ(named.GetB2(), general.GetB2());
    EXPECT_EQ(named.GetA1(), general.GetA1());
    EXPECT_EQ(named.GetA2(), general.GetA2());

    named.InitHighshelfQ(4.5f, 3200.0f, 0.7071067690849304f, 44100.0f);
    general.InitBiquadQ(td::kBQHighShelf, 4.5f, 3200.0f, 0.7071067690849304f, 44100.0f);
    EXPECT_EQ(named.GetB0(), general.GetB0());
    EXPECT_EQ(named.GetB1(), general.GetB1());
    EXPECT_EQ(named.GetB2(), general.GetB2());
    EXPECT_EQ(named.GetA1(), general.GetA1());
    EXPECT_EQ(named.GetA2(), general.GetA2());
}

TEST(Biquad, LowpassPassesDcAndHighpassBlocksIt)
{
    td::Biquad lp, hp;
    lp.InitBiquadWidth(td::kBQLowpass, 0.0f, 1000.0f, 1.0f, 48000.0f);
    hp.InitBiquadWidth(td::kBQHighpass, 0.0f, 1000.0f, 1.0f, 48000.0f);

    // 9600 samples is 0.2 s at 48 kHz, long enough for both step responses to settle.
    std::vector<float> ones(9600, 1.0f), ones2 = ones;
    lp.ApplyBQ(ones.data(), int(ones.size()));
    hp.ApplyBQ(ones2.data(), int(ones2.size()));
    EXPECT_NEAR(ones.back(), 1.0f, 1e-5f);
    EXPECT_NEAR(ones2.back(), 0.0f, 1e-5f);

    // The DC gain of every low-pass design is 1: exactly so in double
    // precision, and as nearly as float coefficients allow once stored.
    for (const Design& d : AllDesigns({ 44100.0, 48000.0 }, { 0.0 }))
    {
        if (d.type != td::kBQLowpass)
            continue;
        SCOPED_TRACE(d.Describe());
        td::Biquad b;
        d.Apply(b);
        const Coefficients ref = d.Reference();
        // At DC z = 1, so the response is (b0 + b1 + b2) / (1 + a1 + a2). For the low-pass
        // formulas, both sums equal 2(1 - c) / a0, giving exactly 1.
        EXPECT_NEAR(std::abs(Response(ref, 0.0, d.fs)), 1.0, 1e-12);
        // First-order effect of one float step in every coefficient on
        // B(1) / A(1), where A(1) = 1 + a1 + a2 is small for low corners.
        const Coefficients got = Stored(b);
        // One float step for values near 1.
        const double step = std::ldexp(1.0, -23);
        // Each of the five coefficients and the constant 1 can be off by up to one step. Dividing
        // by |A(1)| shows how much the small low-corner denominator amplifies that error.
        const double bound = 2.0 * step * (std::abs(got.b0) + std::abs(got.b1) + std::abs(got.b2) + std::abs(got.a1) + std::abs(got.a2) + 1.0)
                             / std::abs(1.0 + got.a1 + got.a2);
        EXPECT_LE(std::abs(Response(got, 0.0, d.fs) - 1.0), bound);
    }
}

TEST(Biquad, AllpassHasUnitMagnitudeEverywhere)
{
    for (const Design& d : AllDesigns({ 44100.0, 48000.0 }, { 0.0 }))
    {
        if (d.type != td::kBQAllpass)
            continue;
        SCOPED_TRACE(d.Describe());
        td::Biquad b;
        d.Apply(b);
        for (const double f : FrequencyGrid(d.fs, 64))
            ASSERT_NEAR(std::abs(Response(Stored(b), f, d.fs)), 1.0, 1e-5) << f << " Hz";

        // And measured through the filter.
        std::vector<float> h(16384, 0.0f);
        h[0] = 1.0f;
        b.ApplyBQ(h.data(), int(h.size()));
        for (const double f : FrequencyGrid(d.fs, 16))
            ASSERT_NEAR(std::abs(MeasuredResponse(h, f, d.fs)), 1.0, 1e-3) << f << " Hz";
    }
}

TEST(Biquad, ZeroDbPeakIsIdentity)
{
    for (const float f : { 100.0f, 800.0f, 5000.0f, 15000.0f })
        for (const float q : { 0.3f, 0.7071067690849304f, 4.0f })
        {
            SCOPED_TRACE(std::to_string(f) + " Hz, Q " + std::to_string(q));
            td::Biquad b;
            // At 0 dB A is 1, so b0 equals a0 and normalising makes b0 exactly 1.
            b.InitBiquadQ(td::kBQPeak, 0.0f, f, q, 44100.0f);
            // b0 = a0 and b2 = a2 before normalisation: the numerator equals
            // the denominator term for term.
            EXPECT_EQ(b.GetB0(), 1.0f);
            EXPECT_EQ(b.GetB1(), b.GetA1());
            EXPECT_EQ(b.GetB2(), b.GetA2());

            // Filtering returns the input up to the recursion's rounding,
            // which scales with its inner state (the all-pole part's output).
            const std::vector<float> input = Noise(4096, 7);
            float largestState = 0.0f;
            for (size_t i = 0; i < input.size(); ++i)
            {
                const float y = b.ProcessSample(input[i]);
                largestState = std::max(largestState, std::abs(b.GetW1()));
                // The allowance is 16 float epsilons scaled by the largest inner state reached so
                // far.
                ASSERT_NEAR(y, input[i], 16.0f * std::numeric_limits<float>::epsilon() * std::max(largestState, 1.0f)) << i;
            }
        }
}

TEST(Biquad, OneCallEqualsSplitCalls)
{
    const std::vector<float> input = Noise(4410, 11);
    // Includes type 8, which has no formula and bypasses.
    for (int type = 0; type <= 8; ++type)
    {
        SCOPED_TRACE(type);
        td::Biquad whole, halves, pieces;
        for (td::Biquad* b : { &whole, &halves, &pieces })
            b->InitBiquadQ(static_cast<td::BQType>(type), 6.0f, 2500.0f, 1.3f, 44100.0f);

        std::vector<float> a = input, b = input, c = input;
        whole.ApplyBQ(a.data(), int(a.size()));
        halves.ApplyBQ(b.data(), 2205);
        halves.ApplyBQ(b.data() + 2205, 2205);
        int offset = 0;
        // The piece sizes include 0 and 1, to check empty and single-sample calls; together they
        // cover all 4410 samples.
        for (const int n : { 1, 0, 7, 441, 1000, 2961 })
        {
            pieces.ApplyBQ(c.data() + offset, n);
            offset += n;
        }
        ASSERT_EQ(offset, 4410);
        EXPECT_TRUE(BitwiseEqual(a, b));
        EXPECT_TRUE(BitwiseEqual(a, c));
        // The inner state must also match after the split run, not only the output.
        EXPECT_EQ(whole.GetW1(), halves.GetW1());
        EXPECT_EQ(whole.GetW2(), halves.GetW2());

        // ProcessSample runs the same recursion.
        td::Biquad perSample;
        perSample.InitBiquadQ(static_cast<td::BQType>(type), 6.0f, 2500.0f, 1.3f, 44100.0f);
        std::vector<float> d = input;
        for (float& x : d)
            x = perSample.ProcessSample(x);
        EXPECT_TRUE(BitwiseEqual(a, d));
    }
}

// The equaliser's type parameter admits 8, for which there is no formula: the
// section is a pass-through rather than a division by zero.
TEST(Biquad, TypeWithoutFormulaIsBypassed)
{
    // 8, 9 and the out-of-enum -1 all take the pass-through.
    for (const int type : { 8, 9, -1 })
    {
        SCOPED_TRACE(type);
        td::Biquad b;
        b.InitBiquadQ(static_cast<td::BQType>(type), 12.0f, 1000.0f, 0.7071f, 44100.0f);
        // b0 = 1 with everything else 0 makes y = x exactly, which is why the output below is
        // bitwise equal to the input.
        EXPECT_EQ(b.GetB0(), 1.0f);
        EXPECT_EQ(b.GetB1(), 0.0f);
        EXPECT_EQ(b.GetB2(), 0.0f);
        EXPECT_EQ(b.GetA1(), 0.0f);
        EXPECT_EQ(b.GetA2(), 0.0f);
        EXPECT_EQ(b.GetSampleRate(), 44100.0f);

        const std::vector<float> input = Noise(1000, 3);
        std::vector<float> output = input;
        b.ApplyBQ(output.data(), int(output.size()));
        EXPECT_TRUE(BitwiseEqual(input, output));
    }
}

TEST(Biquad, ResetCopyAndStateAccess)
{
    td::Biquad a, b;
    // A fresh section defaults to 48000 Hz.
    EXPECT_EQ(a.GetSampleRate(), 48000.0f);
    a.InitBiquadWidth(td::kBQBandpass, 0.0f, 700.0f, 1.0f, 32000.0f);
    std::vector<float> x = Noise(64, 5);
    a.ApplyBQ(x.data(), 64);
    // The state must be non-zero here, or the copy checks below could not tell whether the state
    // was copied.
    ASSERT_NE(a.GetW1(), 0.0f);

    // Copy takes rate and coefficients but not the state.
    b.SetState(0.25f, -0.5f);
    b.Copy(&a);
    EXPECT_EQ(b.GetSampleRate(), 32000.0f);
    EXPECT_EQ(b.GetB0(), a.GetB0());
    EXPECT_EQ(b.GetA2(), a.GetA2());
    EXPECT_EQ(b.GetW1(), 0.25f);
    EXPECT_EQ(b.GetW2(), -0.5f);

    // Setting up coefficients keeps the state too.
    a.InitBiquadWidth(td::kBQNotch, 0.0f, 900.0f, 1.0f, 32000.0f);
    EXPECT_NE(a.GetW1(), 0.0f);

    a.Reset();
    EXPECT_EQ(a.GetW1(), 0.0f);
    EXPECT_EQ(a.GetW2(), 0.0f);

    // A saved state restored continues the filtering exactly.
    td::Biquad whole, swapped;
    whole.InitBiquadQ(td::kBQPeak, -6.0f, 1200.0f, 2.0f, 44100.0f);
    swapped.Copy(&whole);
    std::vector<float> s1 = Noise(200, 9), s2 = s1;
    whole.ApplyBQ(s1.data(), 200);
    swapped.ApplyBQ(s2.data(), 100);
    const float w1 = swapped.GetW1(), w2 = swapped.GetW2();
    swapped.Reset();
    // Only w1 and w2 carry over between calls, so restoring them must reproduce the uninterrupted
    // run bit for bit.
    swapped.SetState(w1, w2);
    swapped.ApplyBQ(s2.data() + 100, 100);
    EXPECT_TRUE(BitwiseEqual(s1, s2));
}

//==============================================================================
namespace
{
// Always 44100 Hz, the rate the smoother tests use for their ramps.
td::Biquad MakeBiquad(td::BQType type, float gainDb, float f, float q)
{
    td::Biquad b;
    b.InitBiquadQ(type, gainDb, f, q, 44100.0f);
    return b;
}

// Checks the target's coefficients against from + t (to - from).
void ExpectBetween(const td::Biquad& target, const td::Biquad& from, const td::Biquad& to, double t,
                   double tolerance = 1e-5)
{
    // Interpolates in double so the 1e-5 tolerance measures the smoother, not this helper.
    auto lerp = [t](float a, float b) { return double(a) + t * (double(b) - double(a)); };
    EXPECT_NEAR(target.GetB0(), lerp(from.GetB0(), to.GetB0()), tolerance);
    EXPECT_NEAR(target.GetB1(), lerp(from.GetB1(), to.GetB1()), tolerance);
    EXPECT_NEAR(target.GetB2(), lerp(from.GetB2(), to.GetB2()), tolerance);
    EXPECT_NEAR(target.GetA1(), lerp(from.GetA1(), to.GetA1()), tolerance);
    EXPECT_NEAR(target.GetA2(), lerp(from.GetA2(), to.GetA2()), tolerance);
}

void ExpectSameCoefficients(const td::Biquad& a, const td::Biquad& b)
{
    EXPECT_EQ(a.GetB0(), b.GetB0());
    EXPECT_EQ(a.GetB1(), b.GetB1());
    EXPECT_EQ(a.GetB2(), b.GetB2());
    EXPECT_EQ(a.GetA1(), b.GetA1());
    EXPECT_EQ(a.GetA2(), b.GetA2());
}

// 0.125 s at 44100 Hz: a full glide takes 5512 samples.
constexpr int kGlide = 5512;
} // namespace

TEST(BiquadSmoother, GlidesLinearlyOverTheRamp)
{
    const td::Biquad b1 = MakeBiquad(td::kBQPeak, 6.0f, 1000.0f, 0.7f);
    const td::Biquad b2 = MakeBiquad(td::kBQPeak, -9.0f, 3000.0f, 2.0f);

    td::Biquad target;
    target.SetState(0.1f, 0.2f);
    td::BiquadSmoother smoother;
    // A 0.125 s ramp at 44100 Hz.
    smoother.InitBQSmoother(&target, 0.125f, 44100.0f);
    EXPECT_EQ(smoother.GetTarget(), &target);

    smoother.SetBQSmoother(&b1);
    ExpectSameCoefficients(target, b1);
    EXPECT_EQ(target.GetW1(), 0.1f); // the state is not touched

    smoother.PrimeBQSmoother(&b2);
    EXPECT_TRUE(smoother.IsGliding());
    ExpectSameCoefficients(target, b1); // nothing moves before the first advance

    smoother.AdvanceBQSmootherN(1378);
    // 1378 samples is about a quarter of the 5512-sample glide.
    ExpectBetween(target, b1, b2, 1378.0 / kGlide);
    smoother.AdvanceBQSmootherN(1378);
    ExpectBetween(target, b1, b2, 2756.0 / kGlide);

    // One sample before the end the glide is still running; the final single sample finishes it at
    // exactly b2.
    smoother.AdvanceBQSmootherN(kGlide - 2756 - 1);
    EXPECT_TRUE(smoother.IsGliding());
    smoother.AdvanceBQSmootherN(1);
    EXPECT_FALSE(smoother.IsGliding());
    ExpectBetween(target, b1, b2, 1.0);

    // Once finished, further advances change nothing.
    const td::Biquad done = target;
    // A finished smoother leaves the coefficients alone.
    smoother.AdvanceBQSmootherN(512);
    ExpectSameCoefficients(target, done);
}

TEST(BiquadSmoother, ChangeDuringGlideIsQueuedAndTheNewestWins)
{
    const td::Biquad b1 = MakeBiquad(td::kBQPeak, 6.0f, 1000.0f, 0.7f);
    const td::Biquad b2 = MakeBiquad(td::kBQLowShelf, -9.0f, 300.0f, 0.7f);
    const td::Biquad b3 = MakeBiquad(td::kBQHighShelf, 3.0f, 6000.0f, 1.0f);
    const td::Biquad b4 = MakeBiquad(td::kBQPeak, 12.0f, 500.0f, 4.0f);

    td::Biquad target;
    td::BiquadSmoother smoother;
    smoother.InitBQSmoother(&target, 0.125f, 44100.0f);
    smoother.SetBQSmoother(&b1);
    smoother.PrimeBQSmoother(&b2);
    smoother.AdvanceBQSmootherN(1000);

    // A change during a glide waits in a single slot, so the next Prime replaces it.
    smoother.PrimeBQSmoother(&b3);
    EXPECT_TRUE(smoother.HasPending());
    ExpectBetween(target, b1, b2, 1000.0 / kGlide); // queuing moves nothing
    smoother.PrimeBQSmoother(&b4);                   // replaces b3
    EXPECT_TRUE(smoother.HasPending());

    // This call ends the first glide at b2; the queued glide then starts from
    // there and advances by the same count in the same call.
    const int n = kGlide - 1000;
    smoother.AdvanceBQSmootherN(n);
    EXPECT_FALSE(smoother.HasPending());
    EXPECT_TRUE(smoother.IsGliding());
    ExpectBetween(target, b2, b4, double(n) / kGlide);

    // kGlide more samples is more than enough to finish the second glide.
    smoother.AdvanceBQSmootherN(kGlide);
    EXPECT_FALSE(smoother.IsGliding());
    ExpectBetween(target, b2, b4, 1.0);
}

TEST(BiquadSmoother, SetDuringGlideStopsIt)
{
    const td::Biquad b1 = MakeBiquad(td::kBQPeak, 6.0f, 1000.0f, 0.7f);
    const td::Biquad b2 = MakeBiquad(td::kBQNotch, 0.0f, 2000.0f, 3.0f);
    const td::Biquad b3 = MakeBiquad(td::kBQHighpass, 0.0f, 120.0f, 0.7f);

    td::Biquad target;
    td::BiquadSmoother smoother;
    smoother.InitBQSmoother(&target, 0.125f, 44100.0f);
    smoother.SetBQSmoother(&b1);
    smoother.PrimeBQSmoother(&b2);
    smoother.AdvanceBQSmootherN(100);
    smoother.PrimeBQSmoother(&b1); // queued

    // Set jumps straight to b3 and drops both the running glide and the queued change.
    smoother.SetBQSmoother(&b3);
    EXPECT_FALSE(smoother.IsGliding());
    EXPECT_FALSE(smoother.HasPending());
    ExpectSameCoefficients(target, b3);
    EXPECT_EQ(target.GetSampleRate(), 44100.0f);

    smoother.AdvanceBQSmootherN(1000);
    ExpectSameCoefficients(target, b3);

    // The next change glides again, from b3.
    smoother.PrimeBQSmoother(&b2);
    smoother.AdvanceBQSmootherN(kGlide / 2);
    // kGlide / 2 is 2756 samples, half of 5512, so t = 0.5.
    ExpectBetween(target, b3, b2, double(kGlide / 2) / kGlide);
}

TEST(BiquadSmoother, RampShorterThanOneSampleNeverMoves)
{
    const td::Biquad b1 = MakeBiquad(td::kBQPeak, 6.0f, 1000.0f, 0.7f);
    const td::Biquad b2 = MakeBiquad(td::kBQPeak, -6.0f, 1000.0f, 0.7f);

    td::Biquad target;
    td::BiquadSmoother smoother;
    smoother.InitBQSmoother(&target, 0.00001f, 44100.0f); // 0.441 samples
    smoother.SetBQSmoother(&b1);
    smoother.PrimeBQSmoother(&b2);
    // As this test shows, with no whole sample of ramp, Prime starts no glide and leaves the
    // coefficients at b1; only Set moves them.
    EXPECT_FALSE(smoother.IsGliding());
    smoother.AdvanceBQSmootherN(1000);
    ExpectSameCoefficients(target, b1);

    smoother.SetBQSmoother(&b2);
    ExpectSameCoefficients(target, b2);
}

TEST(BiquadSmoother, CopiedSmootherDrivesItsOwnRamp)
{
    const td::Biquad b1 = MakeBiquad(td::kBQPeak, 6.0f, 1000.0f, 0.7f);
    const td::Biquad b2 = MakeBiquad(td::kBQPeak, -6.0f, 1000.0f, 0.7f);

    td::Biquad target;
    td::BiquadSmoother original;
    original.InitBQSmoother(&target, 0.125f, 44100.0f);
    original.SetBQSmoother(&b1);
    original.PrimeBQSmoother(&b2);

    // The copy drives the same target but keeps its own ramp position, so each smoother writes the
    // target from where its own ramp stands.
    td::BiquadSmoother copy = original;
    copy.AdvanceBQSmootherN(kGlide / 4);
    ExpectBetween(target, b1, b2, 0.25);
    EXPECT_TRUE(original.IsGliding());

    // The original's ramp has not moved: it restarts from its own position.
    original.AdvanceBQSmootherN(kGlide / 4);
    ExpectBetween(target, b1, b2, 0.25);
}
