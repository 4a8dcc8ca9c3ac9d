#include "DemoMix.hpp"

#include "Maths.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace velmora::tool
{

namespace
{

constexpr double kTwoPi = 6.283185307179586;
// M_PI is not standard C++, and MinGW's headers leave it out in standard mode.
constexpr double kPi = kTwoPi / 2;
constexpr double kRate = kDemoSampleRate;

// A 64-bit linear congruential generator (Knuth's MMIX constants), its top bits as a uniform
// value in [-1, 1): the library's distributions differ between implementations.
class Noise
{
public:
    explicit Noise(uint64_t seed) : state(seed) {}

    double next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return double(int32_t(uint32_t(state >> 32))) / 2147483648.0;
    }

private:
    uint64_t state;
};

// A sine oscillator whose frequency may change every sample.
class Oscillator
{
public:
    double next(double frequencyHz)
    {
        const double value = maths::sin(phase);
        phase += kTwoPi * frequencyHz / kRate;
        if (phase > kTwoPi)
            phase -= kTwoPi;
        return value;
    }
    double current() const { return phase; }

private:
    double phase = 0.0;
};

// A two-pole resonator: white noise in, a narrow band around its frequency out, unity gain at
// the centre.
class Resonator
{
public:
    Resonator(double frequencyHz, double bandwidthHz)
    {
        const double r = maths::exp(-kPi * bandwidthHz / kRate);
        a1 = 2.0 * r * maths::cos(kTwoPi * frequencyHz / kRate);
        a2 = -r * r;
        gain = (1.0 - r) *
               std::sqrt(1.0 - 2.0 * r * maths::cos(2.0 * kTwoPi * frequencyHz / kRate) + r * r);
    }

    double next(double x)
    {
        const double y = gain * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }

private:
    double a1 = 0.0, a2 = 0.0, gain = 0.0, y1 = 0.0, y2 = 0.0;
};

double amplitude(double db)
{
    return maths::exp10(db / 20.0);
}

// A rise and fall of `attack` and `release` seconds around `length` seconds, at time t in it.
double envelope(double t, double length, double attack, double release)
{
    if (t < 0.0 || t >= length)
        return 0.0;
    return std::min({1.0, t / attack, (length - t) / release});
}

// The vowels the line sings, as two formants each (Hz).
struct Vowel
{
    double f1;
    double f2;
};
constexpr std::array<Vowel, 3> kVowels = {{{700.0, 1150.0}, {500.0, 850.0}, {400.0, 1700.0}}};

// The spectral envelope of a vowel at frequency f: two formant peaks over a floor.
double formantGain(const Vowel& v, double f)
{
    const auto peak = [f](double centre, double width)
    {
        const double d = (f - centre) / width;
        return 1.0 / (1.0 + d * d);
    };
    return peak(v.f1, 110.0) + 0.6 * peak(v.f2, 160.0) + 0.04;
}

// Where the voice's harmonics stop: the line is band-limited to the voice's range.
constexpr double kVoiceTopHz = 3400.0;
constexpr double kVoiceBottomHz = 160.0;
constexpr int kMaxHarmonics = 24;

} // namespace

ReferenceTrack synthesiseDemoMix()
{
    const auto frames = static_cast<size_t>(kDemoSeconds * kRate);
    ReferenceTrack track;
    track.sampleRate = kDemoSampleRate;
    track.channels = 2;
    track.samples.resize(2 * frames);

    Noise noise(kDemoSeed);
    Oscillator bass, kick, vibrato, voice;
    std::array<Oscillator, 3> padLeft, padRight;
    Resonator ring(kDemoResonanceHz, 6.0);
    double rumbleL = 0.0, rumbleR = 0.0;
    double hiss1 = 0.0, hiss2 = 0.0;

    // E1, A1, G1, A1: one note every 1.75 s.
    constexpr double kBassNotes[] = {41.2, 55.0, 49.0, 55.0};
    // A2, E3, A3, held through the whole mix, a little apart between the sides.
    constexpr double kPad[] = {110.0, 164.8, 220.0};
    // The line: a syllable every 0.5 s, eight to a phrase, then a breath of 1 s.
    constexpr double kMelody[] = {220.0, 246.9, 261.6, 246.9, 220.0, 196.0, 220.0, 261.6};
    constexpr double kSyllable = 0.5;
    constexpr double kPhrase = 8 * kSyllable + 1.0;

    for (size_t i = 0; i < frames; ++i)
    {
        const double t = double(i) / kRate;

        // The bed.
        const double note = kBassNotes[size_t(t / 1.75) % 4];
        const double bassEnv = 0.6 + 0.4 * maths::exp(-std::fmod(t, 1.75) * 3.0);
        const double bassPhase = bass.current();
        bass.next(note);
        const double bassOut = amplitude(-8.0) * bassEnv *
                               (maths::sin(bassPhase) + 0.35 * maths::sin(2.0 * bassPhase) +
                                0.12 * maths::sin(3.0 * bassPhase));
        const double beat = std::fmod(t, 0.5);
        if (beat < 1.0 / kRate)
            kick = Oscillator{};
        const double kickOut = amplitude(-3.0) * maths::exp(-beat * 9.0) *
                               kick.next(48.0 + 110.0 * maths::exp(-beat * 40.0));
        double padL = 0.0, padR = 0.0;
        for (size_t p = 0; p < 3; ++p)
        {
            padL += padLeft[p].next(kPad[p] - 0.15);
            padR += padRight[p].next(kPad[p] + 0.15);
        }
        rumbleL += (noise.next() - rumbleL) * 0.01;
        rumbleR += (noise.next() - rumbleR) * 0.01;

        // The line: harmonics of a vibrato'd fundamental under the vowel's formants, only
        // those inside the voice's range, and a hiss at the start of every other syllable.
        const double inPhrase = std::fmod(t, kPhrase);
        const auto syllable = size_t(inPhrase / kSyllable);
        double voiceOut = 0.0;
        double sibilance = 0.0;
        const double f0 =
            (syllable < 8 ? kMelody[syllable] : 220.0) * (1.0 + 0.006 * vibrato.next(5.5));
        const double voicePhase = voice.current();
        voice.next(f0);
        if (syllable < 8)
        {
            const double inSyllable = inPhrase - kSyllable * double(syllable);
            const Vowel& vowel = kVowels[(syllable + size_t(t / kPhrase)) % kVowels.size()];
            for (int k = 1; k <= kMaxHarmonics; ++k)
            {
                const double f = k * f0;
                if (f < kVoiceBottomHz || f > kVoiceTopHz)
                    continue;
                voiceOut += formantGain(vowel, f) / std::sqrt(double(k)) *
                            maths::sin(double(k) * voicePhase);
            }
            voiceOut *= amplitude(-9.0) * envelope(inSyllable - 0.06, 0.40, 0.03, 0.08);
            if (syllable % 2 == 0)
            {
                // Twice-differenced noise rises 12 dB an octave: most of it above 5 kHz.
                const double white = noise.next();
                const double hiss = white - 2.0 * hiss1 + hiss2;
                hiss2 = hiss1;
                hiss1 = white;
                sibilance = amplitude(-12.0) * envelope(inSyllable, 0.08, 0.01, 0.03) * hiss;
            }
        }

        const double ringOut = amplitude(19.0) * ring.next(noise.next());

        const double centre = bassOut + kickOut + voiceOut + sibilance + ringOut;
        track.samples[2 * i] = float(centre + amplitude(-26.0) * padL + amplitude(-20.0) * rumbleL);
        track.samples[2 * i + 1] =
            float(centre + amplitude(-26.0) * padR + amplitude(-20.0) * rumbleR);
    }

    float peak = 0.0f;
    for (const float s : track.samples)
        peak = std::max(peak, std::fabs(s));
    const auto gain = float(amplitude(kDemoPeakDbfs) / double(peak));
    for (float& s : track.samples)
        s *= gain;
    return track;
}

} // namespace velmora::tool
