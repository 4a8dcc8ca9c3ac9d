// Writes two synthesised stereo WAV files for pictures of the editor and for the tests that
// analyse real audio through the plug-in: a 12 s mix with a heavy low end, a ringing tone near
// 2.5 kHz, bright hiss and peaks at full scale, and a 20 s reference with a gentler balance.
// Deterministic: the same files on every machine.
//
// usage: make_demo_signals MIX.wav REFERENCE.wav
#include "WavWriter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace
{

constexpr uint32_t kRate = 48000;
constexpr double kTwoPi = 6.283185307179586;

// Noise with a -3 dB/octave slope from white noise, through a sum of one-pole sections spread
// over the audio range.
class PinkNoise
{
public:
    explicit PinkNoise(uint32_t seed) : rng(seed) {}

    double next()
    {
        const double white = dist(rng);
        double sum = 0.0;
        for (size_t i = 0; i < kPoles.size(); ++i)
        {
            state[i] = kPoles[i] * state[i] + (1.0 - kPoles[i]) * white * kGains[i];
            sum += state[i];
        }
        return sum + white * 0.05;
    }

private:
    static constexpr std::array<double, 5> kPoles{0.9997, 0.997, 0.97, 0.75, 0.2};
    static constexpr std::array<double, 5> kGains{12.0, 6.0, 3.0, 1.4, 0.6};
    std::mt19937 rng;
    std::uniform_real_distribution<double> dist{-1.0, 1.0};
    std::array<double, 5> state{};
};

struct Voice
{
    double bassDb;   // the bass line's level
    double kickDb;   // the kick drum's peak level
    double toneDb;   // the steady tone near 2.5 kHz, 0 for none
    double hissDb;   // high-passed noise
    double pinkDb;   // the bed of pink noise
    double peakDbfs; // the whole file is scaled to this sample peak
    double seconds;
    uint32_t seed;
};

double amplitude(double db)
{
    return std::pow(10.0, db / 20.0);
}

std::vector<float> synthesise(const Voice& v)
{
    const auto frames = static_cast<size_t>(v.seconds * kRate);
    std::vector<float> out(frames * 2);
    PinkNoise common(v.seed), left(v.seed + 1), right(v.seed + 2);
    std::mt19937 rng(v.seed + 3);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    double lastHissL = 0.0, lastHissR = 0.0;
    const double notes[] = {55.0, 55.0, 73.42, 65.41};
    for (size_t i = 0; i < frames; ++i)
    {
        const double t = double(i) / kRate;
        const double note = notes[size_t(t / 1.5) % 4];
        const double bass = amplitude(v.bassDb) *
                            (std::sin(kTwoPi * note * t) + 0.35 * std::sin(kTwoPi * 2 * note * t));
        const double beat = std::fmod(t, 0.5);
        const double kick =
            amplitude(v.kickDb) * std::exp(-beat * 18.0) *
            std::sin(kTwoPi * (48.0 * beat + 40.0 * (1.0 - std::exp(-beat * 30.0)) / 30.0));
        const double tone =
            v.toneDb == 0.0 ? 0.0 : amplitude(v.toneDb) * std::sin(kTwoPi * 2480.0 * t);
        const double hl = white(rng), hr = white(rng);
        const double hissL = amplitude(v.hissDb) * (hl - lastHissL);
        const double hissR = amplitude(v.hissDb) * (hr - lastHissR);
        lastHissL = hl;
        lastHissR = hr;
        const double bed = amplitude(v.pinkDb) * 0.7 * common.next();
        const double bedL = bed + amplitude(v.pinkDb) * 0.5 * left.next();
        const double bedR = bed + amplitude(v.pinkDb) * 0.5 * right.next();
        const double centre = bass + kick + tone;
        out[2 * i] = float(centre + bedL + hissL);
        out[2 * i + 1] = float(centre + bedR + hissR);
    }
    float peak = 0.0f;
    for (float s : out)
        peak = std::max(peak, std::fabs(s));
    const auto gain = float(amplitude(v.peakDbfs) / peak);
    for (float& s : out)
        s *= gain;
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: make_demo_signals MIX.wav REFERENCE.wav\n");
        return 2;
    }
    const Voice mix{-13.0, -10.0, -20.0, -13.0, -26.0, 0.0, 12.0, 11};
    const Voice reference{-16.0, -8.0, 0.0, -30.0, -22.0, -1.0, 20.0, 29};
    try
    {
        const std::vector<float> a = synthesise(mix);
        velmora::tool::writeFloatWav(argv[1], kRate, 2, a.data(), a.size() / 2);
        const std::vector<float> b = synthesise(reference);
        velmora::tool::writeFloatWav(argv[2], kRate, 2, b.data(), b.size() / 2);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "make_demo_signals: %s\n", error.what());
        return 1;
    }
    return 0;
}
