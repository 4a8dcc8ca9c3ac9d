// The spectrum: transform, band layout, band levels, shares and the resonance search.
#include "Maths.hpp"
#include "Signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <set>
#include <string>

namespace velmora::test
{
namespace
{

using Complex = std::complex<double>;

std::vector<Complex> directDft(const std::vector<Complex>& x)
{
    const size_t n = x.size();
    std::vector<Complex> table(n);
    for (size_t m = 0; m < n; ++m)
        table[m] = std::polar(1.0, -kTwoPi * double(m) / double(n));
    std::vector<Complex> out(n);
    for (size_t k = 0; k < n; ++k)
    {
        Complex sum = 0.0;
        for (size_t i = 0; i < n; ++i)
            sum += x[i] * table[(k * i) % n];
        out[k] = sum;
    }
    return out;
}

TEST(SpectrumTransform, MatchesDirectDft)
{
    auto acc = makeAccumulator(48000.0);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<Complex> input(kSpectrumSize);
    for (uint32_t i = 0; i < kSpectrumSize; ++i)
    {
        input[i] = Complex(dist(rng), dist(rng));
        acc->transform.re[acc->transform.bitReversed[i]] = input[i].real();
        acc->transform.im[acc->transform.bitReversed[i]] = input[i].imag();
    }
    transformInPlace(acc->transform);
    const std::vector<Complex> expected = directDft(input);
    double worst = 0.0;
    for (uint32_t k = 0; k < kSpectrumSize; ++k)
        worst = std::max(worst,
                         std::abs(Complex(acc->transform.re[k], acc->transform.im[k]) - expected[k]));
    EXPECT_LT(worst, 1e-10) << "largest bin error";
}

// The transform runs its butterflies four at a time; one at a time, as defined, gives the same
// bits, for ordinary values and for subnormal, huge and signed-zero ones.
TEST(SpectrumTransform, FourAtATimeIsOneByOneToTheBit)
{
    auto fast = makeAccumulator(48000.0);
    auto reference = makeAccumulator(48000.0);
    std::mt19937 rng(6);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    const double odd[] = {4.9e-324, -1e-310, 1e300, -0.0, 0.0, 3.0e-200};
    for (uint32_t i = 0; i < kSpectrumSize; ++i)
    {
        const double re = i % 97 < 6 ? odd[i % 97] : dist(rng);
        const double im = i % 89 < 6 ? odd[i % 89] : dist(rng);
        fast->transform.re[i] = reference->transform.re[i] = re;
        fast->transform.im[i] = reference->transform.im[i] = im;
    }
    transformInPlace(fast->transform);
    transformOneByOne(reference->transform);
    EXPECT_EQ(std::memcmp(fast->transform.re.data(), reference->transform.re.data(),
                          sizeof(double) * kSpectrumSize),
              0);
    EXPECT_EQ(std::memcmp(fast->transform.im.data(), reference->transform.im.data(),
                          sizeof(double) * kSpectrumSize),
              0);
}

// The band energies of one spectrum frame, computed the slow way: a direct transform of each
// channel on its own and the band of every bin from the logarithm. The window and the logarithm
// are the product's, so that a bin on a band's edge falls on the same side.
std::array<double, kBandCount> slowSpectrumFrame(const AnalysisAccumulator& acc)
{
    std::array<double, kBandCount> power{};
    const double rate = acc.sampleRate;
    const double top = std::min(0.45 * rate, 16000.0);
    for (const auto* history : {&acc.history.left, &acc.history.right})
    {
        std::vector<Complex> x(kSpectrumSize);
        for (uint32_t n = 0; n < kSpectrumSize; ++n)
        {
            const double w = 0.5 - 0.5 * maths::cos(kTwoPi * n / 2047.0);
            x[n] = float(w) * double((*history)[(acc.history.position + n) % kSpectrumSize]);
        }
        const std::vector<Complex> spectrum = directDft(x);
        for (uint32_t k = 1; k < 1024; ++k)
        {
            const double f = k * rate / 2048.0;
            if (f < 30.0 || f > top)
                continue;
            const int band =
                std::min(int(32.0 * maths::log(f / 30.0) / maths::log(top / 30.0)), 31);
            power[band] += std::norm(spectrum[k]) / (2048.0 * 2048.0);
        }
    }
    return power;
}

TEST(SpectrumFrame, MatchesSlowReferenceAtEveryRate)
{
    for (const double rate : {16000.0, 44100.0, 48000.0, 96000.0})
    {
        Stereo s;
        s.rate = rate;
        appendMixLikeNoise(s, 3000.0 / rate, 9);
        appendSine(s, 1500.0, 0.3, 0.0, 100.0 / rate);
        auto acc = makeAccumulator(rate);
        feed(*acc, s);
        const std::array<double, kBandCount> before = acc->bandEnergy;
        computeSpectrumFrame(*acc);
        const std::array<double, kBandCount> slow = slowSpectrumFrame(*acc);
        for (uint32_t b = 0; b < kBandCount; ++b)
            EXPECT_NEAR(acc->bandEnergy[b] - before[b], slow[b], 1e-9 * slow[b] + 1e-18)
                << "rate " << rate << " band " << b;
    }
}

TEST(SpectrumFrame, FirstFrameAtFrame3071ThenEvery1024)
{
    auto acc = makeAccumulator(48000.0);
    uint32_t firstAt = 0;
    for (uint32_t i = 1; i <= 3071 + 2048; ++i)
    {
        analyzeFrame(*acc, 2, 0.1f, 0.1f);
        if (firstAt == 0 && acc->spectrumFrameCount == 1)
            firstAt = i;
    }
    EXPECT_EQ(firstAt, 3071u);
    EXPECT_EQ(acc->spectrumFrameCount, 3u);
}

// The spectrum frame sums each band over one stretch of bins; that stretch must hold exactly the
// bins the layout gives the band, at every rate.
TEST(SpectrumLayout, EachBandsBinsAreOneStretch)
{
    for (double rate = 8000.0; rate <= 200000.0; rate *= 1.0137)
    {
        const auto acc = makeAccumulator(rate);
        for (uint32_t k = 1; k < kSpectrumBins; ++k)
            for (uint32_t b = 0; b < kBandCount; ++b)
            {
                const bool inStretch = k >= acc->bands.binBegin[b] && k < acc->bands.binEnd[b];
                ASSERT_EQ(inStretch, acc->bands.binBand[k] == int(b))
                    << "rate " << rate << " bin " << k << " band " << b;
            }
    }
}

TEST(SpectrumLayout, EmptyBandsAndCentresPerRate)
{
    struct Row
    {
        double rate;
        std::set<uint32_t> emptyBands;
    };
    for (const Row& r : {Row{16000, {}}, Row{44100, {0, 2, 4}}, Row{48000, {0, 1, 3}},
                         Row{88200, {0, 2, 3, 4, 6, 9}}, Row{96000, {0, 1, 3, 4, 6, 8}}})
    {
        Stereo s;
        s.rate = r.rate;
        appendNoise(s, 0.5, 0.5, 4);
        const AnalysisSnapshot snap = analyse(s);
        ASSERT_GT(snap.spectrumFrames, 0u);
        // The layout alone tells the same bands, without an analysis.
        const auto withBins = bandsWithBins(r.rate);
        for (uint32_t b = 0; b < kBandCount; ++b)
        {
            const bool empty = r.emptyBands.count(b) != 0;
            EXPECT_EQ(snap.bandDb[b] == kNoBandDb, empty) << "rate " << r.rate << " band " << b;
            EXPECT_EQ(withBins[b], !empty) << "rate " << r.rate << " band " << b;
            // Each centre is the geometric middle of its nominal edges.
            const double lower = bandLowerEdgeHz(r.rate, b), upper = bandLowerEdgeHz(r.rate, b + 1);
            EXPECT_NEAR(bandCentreHz(r.rate, b), std::sqrt(lower * upper), 1e-6 * upper);
        }
        EXPECT_NEAR(bandLowerEdgeHz(r.rate, 0), kLowestBandHz, 1e-9);
        EXPECT_NEAR(bandLowerEdgeHz(r.rate, kBandCount), bandTopHz(r.rate), 1e-6);
    }

    const double centres48k[] = {33.1,   40.3,   49.0,   59.6,   72.5,   88.3,   107.4,   130.7,
                                 159.0,  193.5,  235.5,  286.5,  348.6,  424.2,  516.2,   628.1,
                                 764.2,  929.9,  1131.5, 1376.8, 1675.3, 2038.6, 2480.5,  3018.3,
                                 3672.7, 4468.9, 5437.7, 6616.6, 8051.1, 9796.6, 11920.4, 14504.8};
    for (uint32_t b = 0; b < kBandCount; ++b)
    {
        EXPECT_NEAR(bandCentreHz(48000.0, b), centres48k[b], 0.05) << "band " << b;
        EXPECT_EQ(bandCentreHz(35556.0, b), bandCentreHz(96000.0, b));
    }
    EXPECT_NEAR(bandCentreHz(16000.0, 0), 32.7, 0.05);
    EXPECT_NEAR(bandCentreHz(16000.0, 31), 6609.1, 0.05);
}

TEST(SpectrumLevels, FullScaleSine)
{
    Stereo s;
    appendSine(s, 1000.0, 1.0, 1.0, 1.0);
    const AnalysisSnapshot snap = analyse(s);
    EXPECT_NEAR(snap.bandDb[17], -7.5, 0.1);
    EXPECT_NEAR(snap.bandDb[18], -20.5, 0.1);
    double total = 0.0;
    for (const float db : snap.bandDb)
        total += std::pow(10.0, db / 10.0);
    EXPECT_NEAR(10.0 * std::log10(total), -7.27, 0.01);

    // The same sine on one channel of a stereo pair holds half the power.
    Stereo one;
    appendSine(one, 1000.0, 1.0, 0.0, 1.0);
    EXPECT_NEAR(analyse(one).bandDb[17], snap.bandDb[17] - 3.0103, 0.001);
}

TEST(SpectrumShares, LowAndHighMaterial)
{
    Stereo low, white;
    appendSine(low, 60.0, 0.5, 0.5, 1.0);
    appendNoise(white, 0.5, 1.0, 3);
    const AnalysisSnapshot l = analyse(low);
    EXPECT_GT(l.lowShare, 0.999f);
    EXPECT_LT(l.highShare, 1e-6f);
    const AnalysisSnapshot w = analyse(white);
    EXPECT_GT(w.highShare, 0.5f);
    EXPECT_LE(w.lowShare + w.highShare, 1.0f);
}

// An accumulator holding crafted band energies: one frame with `level` in every band that
// receives a bin, plus the given extras.
AnalysisSnapshot snapshotOfBands(double rate, double level,
                                 const std::vector<std::pair<uint32_t, double>>& extras)
{
    auto acc = makeAccumulator(rate);
    acc->spectrumFrameCount = 1;
    for (uint32_t b = 0; b < kBandCount; ++b)
        acc->bandEnergy[b] = acc->bands.bandHasBins[b] ? level : 0.0;
    for (const auto& [band, energy] : extras)
        acc->bandEnergy[band] = energy;
    return buildSnapshot(*acc);
}

TEST(SpectrumResonance, SearchRules)
{
    struct Row
    {
        const char* name;
        std::vector<std::pair<uint32_t, double>> extras;
        float expectedHz; // 0: none
    };
    const double base = 1e-4; // 29 bands with bins at 48 kHz: about 0.3 % each
    const Row rows[] = {
        {"a tie keeps the lower band", {{12, 0.05}, {22, 0.05}}, 348.6f},
        {"the more prominent band wins", {{12, 0.05}, {22, 0.06}}, 2480.5f},
        {"4 % of the energy or less is no resonance", {{20, 0.039 * 28 * base / 0.961}}, 0.0f},
        {"just over 4 % is", {{20, 0.041 * 28 * base / 0.959}}, 1675.3f},
        {"centre below 100 Hz is ignored", {{5, 0.05}}, 0.0f},
        {"107.4 Hz is the lowest band reported", {{6, 0.05}}, 107.4f},
        {"9796.6 Hz is the highest", {{29, 0.05}}, 9796.6f},
        {"bands 30 and 31 are never candidates", {{30, 0.05}}, 0.0f},
        {"a dip is no resonance", {{15, 0.0}}, 0.0f},
    };
    for (const Row& r : rows)
    {
        const AnalysisSnapshot snap = snapshotOfBands(48000.0, base, r.extras);
        EXPECT_NEAR(snap.resonanceHz, r.expectedHz, 0.05f) << r.name;
        if (r.expectedHz > 0.0f)
            EXPECT_GT(snap.resonanceDb, 0.0f) << r.name;
        else
            EXPECT_EQ(snap.resonanceDb, 0.0f) << r.name;
    }
}

// The prominence as it would read if empty bands counted as neighbours at -150 dB.
float prominenceCountingEmptyBands(const AnalysisSnapshot& s, uint32_t j)
{
    return s.bandDb[j] -
           0.25f * (s.bandDb[j - 2] + s.bandDb[j - 1] + s.bandDb[j + 1] + s.bandDb[j + 2]);
}

// Bands without a transform bin at 44.1 and 96 kHz must not fake a resonance beside them; the
// same material reads alike at 48 kHz, where every candidate's neighbours own bins.
TEST(SpectrumResonance, EmptyBandsAreNoNeighbours)
{
    struct Row
    {
        double rate;
        uint32_t bandBesideEmpty; // a candidate with an empty neighbour at this rate
    };
    Stereo mix48;
    appendMixLikeNoise(mix48, 8.0, 21);
    const AnalysisSnapshot at48 = analyse(mix48);
    ASSERT_GT(at48.lowShare, 0.5f) << "the test material should be bottom-heavy";
    EXPECT_LT(at48.resonanceDb, 6.0f);

    for (const Row& r : {Row{44100, 6}, Row{96000, 7}})
    {
        Stereo mix;
        mix.rate = r.rate;
        appendMixLikeNoise(mix, 8.0, 21);
        const AnalysisSnapshot snap = analyse(mix);
        ASSERT_GT(prominenceCountingEmptyBands(snap, r.bandBesideEmpty), 25.0f)
            << "the material must expose the empty band at " << r.rate;
        EXPECT_LT(snap.resonanceDb, 6.0f) << r.rate;
        EXPECT_NEAR(snap.resonanceDb, at48.resonanceDb, 4.0f) << r.rate;

        // A real resonance is still found, and reads as it does at 48 kHz.
        Stereo ringing = mix, ringing48 = mix48;
        for (Stereo* s : {&ringing, &ringing48})
        {
            Stereo tone;
            tone.rate = s->rate;
            appendSine(tone, 1100.0, 0.2, 0.2, 8.0);
            for (size_t i = 0; i < s->samples.size(); ++i)
                s->samples[i] += tone.samples[i];
        }
        const AnalysisSnapshot found = analyse(ringing);
        const AnalysisSnapshot found48 = analyse(ringing48);
        EXPECT_NEAR(found48.resonanceHz, 1131.5f, 0.1f);
        EXPECT_NEAR(found.resonanceHz, 1131.5f, 0.1f) << r.rate;
        EXPECT_NEAR(found.resonanceDb, found48.resonanceDb, 1.5f) << r.rate;
    }
}

} // namespace
} // namespace velmora::test
