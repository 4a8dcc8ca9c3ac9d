/*
 * Synthesizes a repeatable stereo signal, carries audio through 32-bit float WAV files and judges
 * renders sample by sample. A render by the command-line tool passes through writeStereoWav, the
 * tool and readStereoWav, after which compareAudio can measure what differs. The settings helpers
 * turn 0..1 host values into plug-in units and tool arguments, while the block helpers replay one
 * shared list of sizes so that block numbers agree between callers. Failures to create the folder
 * or write a file throw std::runtime_error; failed checks are recorded as GoogleTest failures.
 */
#include "HostSupport.hpp"

#include "Os.hpp"
#include "ReferenceWav.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <filesystem>
#include <random>
#else
#include "RunTool.hpp"
#endif

namespace velmora::host
{

#ifdef _WIN32

TemporaryFolder::TemporaryFolder()
{
    namespace fs = std::filesystem;
    std::random_device entropy;
    // If a folder of that name exists, create_directory returns false and the loop draws another
    // number; the first success fills path_ and ends it.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt)
    {
        const fs::path candidate =
            fs::temp_directory_path() / ("velmora-host-" + std::to_string(entropy()));
        if (fs::create_directory(candidate))
            path_ = candidate.generic_u8string();
    }
    if (path_.empty())
        throw std::runtime_error("cannot create a temporary folder");
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code error;
    // path_ holds UTF-8, so u8path converts it back, and the error_code overload keeps a failed
    // removal from throwing out of the destructor.
    std::filesystem::remove_all(std::filesystem::u8path(path_), error);
    if (error)
        std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

#else

TemporaryFolder::TemporaryFolder()
{
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array rather
    // than a pointer to a literal.
    char pattern[] = "/tmp/velmora-host-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    const std::string command = "rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

#endif

namespace
{

// A small linear congruential generator: the same numbers on every machine and library.
class Noise
{
public:
    explicit Noise(uint32_t seed) : state(seed) {}
    // Uniform in [-1, 1).
    double next()
    {
        state = state * 1664525u + 1013904223u;
        // The low bits of a generator modulo 2^32 repeat soonest, so the low 8 are dropped. The 24
        // left run from 0 to 16777215; dividing by 2^23 and subtracting 1 maps 0 to -1 and the
        // largest to just under 1.
        return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    }

private:
    uint32_t state;
};

} // namespace

StereoBuffer makeMixSignal(size_t frames)
{
    StereoBuffer out;
    out.left.resize(frames);
    out.right.resize(frames);
    // Hiss is drawn only during bursts, so it has its own generator; sharing one would make the
    // noise floor depend on the bursts.
    Noise noiseLeft(11), noiseRight(29), hiss(47);
    const double fs = kSampleRate;
    const double beat = 0.5 * fs; // 120 beats per minute
    // Summed frame by frame because the pitch varies: a varying frequency multiplied by t would
    // swing wider the longer the signal runs.
    double voicePhase = 0.0;
    for (size_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / fs;
        const double sinceBeat = std::fmod(static_cast<double>(i), beat) / fs;
        // The phase is zero on the beat, so a hit starts from silence. The envelope has fallen to
        // exp(-9), about 0.0001, when the next beat begins.
        const double kick =
            0.55 * std::exp(-sinceBeat * 18.0) *
            std::sin(2.0 * M_PI * (48.0 + 90.0 * std::exp(-sinceBeat * 30.0)) * sinceBeat);
        const double bass = 0.18 * std::sin(2.0 * M_PI * (t < 1.5 ? 55.0 : 73.4) * t);
        // A voice: a vibrato fundamental near 220 Hz with a few harmonics.
        voicePhase += 2.0 * M_PI * 220.0 * (1.0 + 0.01 * std::sin(2.0 * M_PI * 5.5 * t)) / fs;
        const double voice = 0.16 * std::sin(voicePhase) + 0.07 * std::sin(2.0 * voicePhase) +
                             0.04 * std::sin(3.0 * voicePhase) + 0.02 * std::sin(5.0 * voicePhase);
        const double ring = 0.05 * std::sin(2.0 * M_PI * 2500.0 * t);
        // Sibilant bursts: hiss on the off-beats, 80 ms each.
        const double offBeat = std::fmod(static_cast<double>(i) + 0.5 * beat, beat) / fs;
        // Half a beat is 12000 frames, so bursts start at frames 12000, 36000 and so on and last
        // 3840 frames. The half-sine window fades each one in from zero and out again.
        const double ess =
            offBeat < 0.08 ? 0.12 * hiss.next() * std::sin(M_PI * offBeat / 0.08) : 0.0;
        const double shared = kick + bass + voice + ring + ess;
        double left = shared + 0.02 * noiseLeft.next() + 0.03 * std::sin(2.0 * M_PI * 660.0 * t);
        double right =
            0.9 * shared + 0.02 * noiseRight.next() + 0.03 * std::sin(2.0 * M_PI * 990.0 * t + 0.7);
        // Only the output is overwritten, after the generators and the voice phase have advanced,
        // so later frames are the same as without the marker.
        if (i == 0)
        {
            left = 0.5;
            right = -0.4;
        }
        out.left[i] = static_cast<float>(left);
        out.right[i] = static_cast<float>(right);
    }
    return out;
}

void writeStereoWav(const std::string& path, const StereoBuffer& audio)
{
    // RIFF/WAVE with a 16-byte fmt chunk: IEEE float (format 3), 2 channels, 32 bits.
    const uint32_t dataBytes = static_cast<uint32_t>(audio.frames() * 2 * sizeof(float));
    std::vector<unsigned char> bytes;
    // Least significant byte first whatever the machine's own order: put(48000, 4) appends 80 BB
    // 00 00 in hex.
    const auto put = [&bytes](uint32_t value, int size)
    {
        for (int b = 0; b < size; ++b)
            bytes.push_back(static_cast<unsigned char>(value >> (8 * b)));
    };
    const auto tag = [&bytes](const char* text) { bytes.insert(bytes.end(), text, text + 4); };
    tag("RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the fmt chunk and 8
    // for the data header make 36.
    put(36 + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(3, 2);
    put(2, 2);
    put(kSampleRate, 4);
    put(kSampleRate * 8, 4);
    put(8, 2);
    put(32, 2);
    tag("data");
    put(dataBytes, 4);
    for (size_t i = 0; i < audio.frames(); ++i)
        for (const float sample : {audio.left[i], audio.right[i]})
        {
            uint32_t word;
            std::memcpy(&word, &sample, sizeof word);
            put(word, 4);
        }
    std::FILE* file = os::openFile(path, "wb");
    if (file == nullptr)
        throw std::runtime_error("cannot create " + path);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose runs first in the condition, so the file is closed even after a short write. Its
    // result counts too, because buffered bytes may only be written out at that point.
    if (std::fclose(file) != 0 || !written)
        throw std::runtime_error("cannot write " + path);
}

StereoBuffer readStereoWav(const std::string& path)
{
    const ReferenceTrack track = readReferenceWav(path);
    StereoBuffer out;
    out.left.resize(track.frames());
    out.right.resize(track.frames());
    for (size_t i = 0; i < track.frames(); ++i)
    {
        // Samples are interleaved, left first: frame 3 is samples 6 and 7.
        out.left[i] = track.samples[2 * i];
        out.right[i] = track.samples[2 * i + 1];
    }
    return out;
}

Difference compareAudio(const StereoBuffer& a, const StereoBuffer& b)
{
    Difference d;
    // Only the common length is compared, so a caller that needs equal lengths must check them
    // itself, as expectBypassFades does.
    const size_t frames = std::min(a.frames(), b.frames());
    for (size_t i = 0; i < frames; ++i)
        for (const double diff : {std::fabs(static_cast<double>(a.left[i]) - b.left[i]),
                                  std::fabs(static_cast<double>(a.right[i]) - b.right[i])})
        {
            // A NaN on one side only counts as the largest difference there is.
            const double value = std::isnan(diff) ? INFINITY : diff;
            // Counts samples, not frames: a frame that differs on both sides adds two.
            d.differingSamples += value != 0.0;
            // The strict comparison keeps the earliest frame among equal maxima. With no
            // difference, frame stays 0 and says nothing.
            if (value > d.maximum)
            {
                d.maximum = value;
                d.frame = i;
            }
        }
    return d;
}

float plainValue(uint32_t index, double normalized)
{
    const ParameterInfo& row = kParameters[index];
    // The ends return the table's own limits, which clamps values outside 0..1 and avoids rounding
    // residue from the scaling.
    double plain = normalized <= 0.0   ? row.minValue
                   : normalized >= 1.0 ? row.maxValue
                                       : normalized * (row.maxValue - row.minValue) + row.minValue;
    // Exactly halfway stays at the minimum: for a range of 0 to 1, 0.5 gives 0 and 0.51 gives 1.
    if (row.kind == ParameterKind::Switch)
        plain = plain > row.minValue + (row.maxValue - row.minValue) / 2.0f ? row.maxValue
                                                                            : row.minValue;
    else if (row.kind == ParameterKind::Integer)
        plain = std::round(plain);
    return static_cast<float>(plain);
}

uint32_t inputIndex(const char* symbol)
{
    const uint32_t index = parameterIndex(symbol);
    // A non-fatal check, since ASSERT macros cannot be used in a function that returns a value.
    // The fallback index 0 keeps callers' table lookups in range after the failure.
    EXPECT_LT(index, kInputParameterCount) << "no input parameter '" << symbol << "'";
    return index < kInputParameterCount ? index : 0;
}

std::string toolArguments(const char* program, const std::vector<std::pair<uint32_t, float>>& set)
{
    // Each piece brings its own leading space, so the result can be appended directly to a
    // command; with no program and no settings it is empty.
    std::string arguments;
    if (program != nullptr)
        arguments += std::string(" --program '") + program + "'";
    for (const auto& [index, value] : set)
    {
        char text[64];
        // Nine significant digits identify a float exactly: 0.1f is written as 0.100000001.
        std::snprintf(text, sizeof text, " --set %s=%.9g", kParameters[index].symbol,
                      static_cast<double>(value));
        arguments += text;
    }
    return arguments;
}

std::string stateEntry(const std::string& key, const std::string& value)
{
    // The zero bytes are built with an explicit count, because appending the literal "\0" would
    // add nothing.
    return key + std::string(1, '\0') + value + std::string(1, '\0');
}

std::string withStateValue(std::string state, const std::string& key, const std::string& value)
{
    // Matches the key followed by two zero bytes, so a key that already has a value is not found
    // and the state comes back unchanged.
    const std::string empty = stateEntry(key, "");
    const size_t at = state.find(empty);
    EXPECT_NE(at, std::string::npos) << "no empty '" << key << "' entry in the saved state";
    if (at != std::string::npos)
        state.replace(at, empty.size(), stateEntry(key, value));
    return state;
}

std::string withStateValueLast(std::string state, const std::string& key, const std::string& value)
{
    const std::string empty = stateEntry(key, "");
    const size_t at = state.find(empty);
    EXPECT_NE(at, std::string::npos) << "no empty '" << key << "' entry in the saved state";
    if (at != std::string::npos)
        state.erase(at, empty.size());
    const std::string end = std::string("__dpf_state_end__") + std::string(1, '\0');
    // Searched after the erase, which shifts the marker forward. Moving a with value x turns the
    // entries a=, b= and the marker into b=, a=x and the marker.
    const size_t endAt = state.find(end);
    EXPECT_NE(endAt, std::string::npos) << "no end of the states in the saved state";
    if (endAt != std::string::npos)
        state.insert(endAt, stateEntry(key, value));
    return state;
}

#ifndef _WIN32

StereoBuffer renderWithTool(const TemporaryFolder& folder, const StereoBuffer& input,
                            const std::string& arguments)
{
    // Counts across calls, so several renders into one folder keep separate files: tool-1-in.wav,
    // then tool-2-in.wav.
    static int renderCount = 0;
    const std::string name = "tool-" + std::to_string(++renderCount);
    const std::string in = folder.file(name + "-in.wav");
    const std::string out = folder.file(name + "-out.wav");
    writeStereoWav(in, input);
    const test::ToolResult result =
        test::runTool("process '" + in + "' '" + out + "' --block 512" + arguments);
    EXPECT_EQ(result.status, 0) << "velmora process" << arguments << "\n" << result.out;
    // The output may be absent or incomplete after a failure, so it is not read.
    if (result.status != 0)
        return {};
    return readStereoWav(out);
}

#endif

const std::vector<uint32_t> kHostBlockSizes = {1, 4096, 7,   64,  512, 333,  4096,
                                               1, 2048, 100, 960, 17,  4096, 256};

uint32_t blockAt(size_t blockIndex, size_t start, size_t totalFrames)
{
    const size_t size = kHostBlockSizes[blockIndex % kHostBlockSizes.size()];
    // `start` must not exceed `totalFrames`, or the unsigned subtraction wraps round; at the very
    // end the block has 0 frames.
    return static_cast<uint32_t>(std::min(size, totalFrames - start));
}

BlockStart blockStartingAtOrAfter(size_t frame, size_t totalFrames)
{
    size_t index = 0, start = 0;
    // Takes the same steps as a render: for frame 4100 the starts are 0, 1, 4097 and 4104, giving
    // index 3 and frame 4104. The second condition is needed because blocks are empty at the end,
    // where the loop would otherwise never finish.
    while (start < frame && start < totalFrames)
        start += blockAt(index++, start, totalFrames);
    return {index, start};
}

const std::vector<Setting> kStageSettings = {
    {"intensity", 0.8}, {"low", 0.4},      {"resonance", 0.5}, {"res_hz", 0.2}, {"presence", 0.3},
    {"ess", 0.5},       {"glue", 0.45},    {"depth", 0.2},     {"width", 0.8},  {"punch", 0.625},
    {"color", 0.3},     {"input", 0.5625}, {"output", 0.7},    {"mix", 0.9},    {"match", 1.0},
};

std::vector<Setting> withSettings(std::vector<Setting> base, const std::vector<Setting>& changes)
{
    for (const Setting& change : changes)
    {
        // Compares text, since equal symbols may sit at different addresses.
        const auto same = [&](const Setting& s)
        { return std::strcmp(s.symbol, change.symbol) == 0; };
        // Also finds settings appended by earlier changes, so the last of two changes to one
        // symbol wins.
        const auto at = std::find_if(base.begin(), base.end(), same);
        if (at != base.end())
            at->normalized = change.normalized;
        else
            base.push_back(change);
    }
    return base;
}

double blockPeakDb(const StereoBuffer& audio, size_t start, uint32_t frames)
{
    double peak = 0.0;
    for (size_t i = start; i < start + frames; ++i)
        peak = std::max({peak, std::fabs(static_cast<double>(audio.left[i])),
                         std::fabs(static_cast<double>(audio.right[i]))});
    const double floorDb = kParameters[kParamInPeak].minValue;
    // Silence skips the logarithm, which would give minus infinity. A peak of 0.5 reads about
    // -6.02 dB.
    return peak > 0.0 ? std::max(floorDb, 20.0 * std::log10(peak)) : floorDb;
}

namespace
{

// The processed part's share of the output, relative to the render without bypass, over the
// `span` frames from `from`, against `expected(n)`; only where the processed and the clean
// signal differ enough for the ratio to mean something.
template <typename Expected>
void expectShare(const StereoBuffer& input, const StereoBuffer& processed,
                 const StereoBuffer& bypassed, size_t from, size_t span, Expected expected,
                 const char* what)
{
    double worst = 0.0;
    size_t worstFrame = 0, measured = 0;
    for (size_t n = 0; n < span && from + n < input.frames(); ++n)
    {
        const size_t i = from + n;
        for (const auto& [x, y, b] :
             {std::array<double, 3>{input.left[i], processed.left[i], bypassed.left[i]},
              std::array<double, 3>{input.right[i], processed.right[i], bypassed.right[i]}})
        {
            // Dividing by a tiny gap would magnify rounding errors into false failures.
            if (std::fabs(y - x) < 0.01)
                continue;
            ++measured;
            // Solves b = x + share * (y - x) for the share: an input of 0.2, processed 0.6 and
            // bypassed 0.4 give 0.5.
            const double error = std::fabs((b - x) / (y - x) - expected(n));
            if (error > worst)
            {
                worst = error;
                worstFrame = n;
            }
        }
    }
    // Without this, a signal on which the paths hardly differ would leave `worst` at 0 and pass
    // unmeasured.
    EXPECT_GT(measured, span / 4) << what << ": too few samples where the paths differ";
    EXPECT_LT(worst, 2e-3) << what << ": the processed share strays from the 5 ms fade by " << worst
                           << " at " << worstFrame << " frames";
}

} // namespace

void expectBypassFades(const StereoBuffer& input, const StereoBuffer& processed,
                       const StereoBuffer& bypassed, size_t onFrame, size_t offFrame)
{
    ASSERT_EQ(input.frames(), processed.frames());
    ASSERT_EQ(input.frames(), bypassed.frames());
    // Half a second is 100 time constants, leaving about 4e-44 of the fade, so the later checks
    // can demand exact equality.
    const size_t settled = kSampleRate / 2; // far beyond the fade's float resolution
    ASSERT_LT(onFrame + settled, offFrame);
    ASSERT_LT(offFrame + settled, input.frames());

    const auto slice = [](const StereoBuffer& audio, size_t from, size_t to)
    {
        StereoBuffer part;
        part.left.assign(audio.left.begin() + from, audio.left.begin() + to);
        part.right.assign(audio.right.begin() + from, audio.right.begin() + to);
        return part;
    };
    EXPECT_EQ(compareAudio(slice(bypassed, 0, onFrame), slice(processed, 0, onFrame)).maximum, 0.0)
        << "bypass changed the output before it took effect";

    // One step of the fade keeps exp(-1 / (5 ms * fs)) of what is left.
    const double keep = std::exp(-1.0 / (0.005 * kSampleRate));
    const size_t fade = static_cast<size_t>(0.05 * kSampleRate); // ten time constants
    // The exponent is n + 1 because the first frame has already taken one step: the share is about
    // 0.996 there and 0.368 at n = 239.
    expectShare(
        input, processed, bypassed, onFrame, fade,
        [keep](size_t n) { return std::pow(keep, static_cast<double>(n + 1)); }, "fading out");
    // The reported frame counts from the start of the slice, so the message adds that start back.
    const Difference stillProcessed = compareAudio(slice(bypassed, onFrame + settled, offFrame),
                                                   slice(input, onFrame + settled, offFrame));
    EXPECT_EQ(stillProcessed.maximum, 0.0)
        << "bypassed output is not the input, " << stillProcessed.maximum << " off at frame "
        << onFrame + settled + stillProcessed.frame;

    expectShare(
        input, processed, bypassed, offFrame, fade,
        [keep](size_t n) { return 1.0 - std::pow(keep, static_cast<double>(n + 1)); },
        "fading back in");
    // Exact equality here also requires the processing to have carried on through the bypass as if
    // it were never engaged.
    const Difference notBack = compareAudio(slice(bypassed, offFrame + settled, input.frames()),
                                            slice(processed, offFrame + settled, input.frames()));
    EXPECT_EQ(notBack.maximum, 0.0)
        << "after release the output is not the processed render, " << notBack.maximum
        << " off at frame " << offFrame + settled + notBack.frame;
}

} // namespace velmora::host
