// The LV2 bundle run by a real LV2 host: jalv on a private JACK server (dummy driver), its
// controls set by symbol, audio played in with jack-stdin and recorded with jack-stdout. Two
// instances run side by side from the same input: one with every stage at work, compared with
// `velmora process` of the same build, and one with the host's bypass (lv2_enabled off), which
// must hand back the input untouched.
#include "HostSupport.hpp"
#include "Processes.hpp"

#include "DistrhoPluginInfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace velmora;
using namespace velmora::host;

namespace
{

// Raw interleaved floats in the machine's byte order, as jack-stdin reads and jack-stdout
// writes them with "-e float -b 32".
void writeRaw(const std::string& path, const std::vector<float>& samples)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(float)));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::vector<float> readRaw(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// One stereo pair out of an interleaved recording of `channels` channels.
StereoBuffer pairOf(const std::vector<float>& interleaved, size_t channels, size_t first)
{
    StereoBuffer out;
    for (size_t i = 0; i + channels <= interleaved.size(); i += channels)
    {
        out.left.push_back(interleaved[i + first]);
        out.right.push_back(interleaved[i + first + 1]);
    }
    return out;
}

size_t firstSound(const StereoBuffer& audio)
{
    for (size_t i = 0; i < audio.frames(); ++i)
        if (audio.left[i] != 0.0f || audio.right[i] != 0.0f)
            return i;
    return audio.frames();
}

// `recording` from its first sound on, as long as `reference` is from its own: the host ran,
// and the recorder recorded, for a while before the input arrived.
StereoBuffer aligned(const StereoBuffer& recording, const StereoBuffer& reference, const char* what)
{
    const size_t lead = firstSound(recording);
    const size_t referenceLead = firstSound(reference);
    const size_t frames = reference.frames() - referenceLead;
    EXPECT_GE(recording.frames(), lead + frames)
        << what << ": the recording ends " << lead + frames - recording.frames() << " frames short";
    StereoBuffer out;
    out.left.assign(recording.left.begin() + static_cast<long>(lead),
                    recording.left.begin() +
                        static_cast<long>(std::min(recording.frames(), lead + frames)));
    out.right.assign(recording.right.begin() + static_cast<long>(lead),
                     recording.right.begin() +
                         static_cast<long>(std::min(recording.frames(), lead + frames)));
    return out;
}

StereoBuffer from(const StereoBuffer& audio, size_t start)
{
    StereoBuffer out;
    out.left.assign(audio.left.begin() + static_cast<long>(start), audio.left.end());
    out.right.assign(audio.right.begin() + static_cast<long>(start), audio.right.end());
    return out;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whole frames of `channels` floats a raw recording holds so far.
size_t recordedFrames(const std::string& path, size_t channels)
{
    struct stat info
    {
    };
    if (stat(path.c_str(), &info) != 0)
        return 0;
    return size_t(info.st_size) / (channels * sizeof(float));
}

TEST(HostLv2, JalvRendersAsTheToolAndItsBypassPassesTheInput)
{
    TemporaryFolder folder;
    // A folder holding only our bundle, so that the host sees nothing else.
    const std::string lv2Path = folder.file("lv2");
    ASSERT_EQ(mkdir(lv2Path.c_str(), 0755), 0);
    ASSERT_EQ(symlink(VELMORA_LV2_BUNDLE, (lv2Path + "/Velmora.lv2").c_str()), 0);
    setenv("LV2_PATH", lv2Path.c_str(), 1);

    // Declared before the server so that they are stopped after it, on every way out: a
    // synchronous server and a client that leaves can wait on each other, while a server
    // stopped first leaves promptly and its clients then follow.
    std::unique_ptr<ChildProcess> processed, bypassed, recorder, player;
    // 512-frame cycles every 2 ms: about five times real time. The server waits for its
    // clients, so nothing is lost when a cycle runs late.
    JackServer server(folder.path(), 512, 2000);
    ASSERT_EQ(server.error(), "") << fileText(folder.file("jackd.err"));

    // Every stage at work, with the role of the DRUMS program; the other instance the same
    // with the host's bypass.
    std::vector<std::string> controls;
    std::vector<std::pair<uint32_t, float>> toolSettings;
    for (const Setting& s : withSettings(kStageSettings, {{"role", 0.8}}))
    {
        const uint32_t index = inputIndex(s.symbol);
        char text[64];
        std::snprintf(text, sizeof text, "%s=%.9g", s.symbol,
                      static_cast<double>(plainValue(index, s.normalized)));
        controls.emplace_back(text);
        toolSettings.emplace_back(index, plainValue(index, s.normalized));
    }
    const auto jalv = [&](const std::string& name, bool enabled)
    {
        std::vector<std::string> arguments = {"jalv", "-x", "-n", name};
        for (const std::string& c : controls)
        {
            arguments.push_back("-c");
            arguments.push_back(c);
        }
        arguments.push_back("-c");
        arguments.push_back(enabled ? "lv2_enabled=1" : "lv2_enabled=0");
        arguments.push_back(DISTRHO_PLUGIN_URI);
        return std::make_unique<ChildProcess>(arguments, folder.file(name + ".out"),
                                              folder.file(name + ".err"));
    };
    processed = jalv("velmora-on", true);
    bypassed = jalv("velmora-off", false);
    ASSERT_EQ(processed->error(), "");
    ASSERT_EQ(bypassed->error(), "");
    const std::vector<std::string> pluginPorts = {
        "velmora-on:lv2_audio_in_1",   "velmora-on:lv2_audio_in_2",  "velmora-off:lv2_audio_in_1",
        "velmora-off:lv2_audio_in_2",  "velmora-on:lv2_audio_out_1", "velmora-on:lv2_audio_out_2",
        "velmora-off:lv2_audio_out_1", "velmora-off:lv2_audio_out_2"};
    ASSERT_TRUE(server.waitForPorts(pluginPorts, 20.0))
        << "jalv did not come up; its ports are missing from:\n"
        << server.ports() << "\njalv said:\n"
        << fileText(folder.file("velmora-on.err")) << fileText(folder.file("velmora-off.err"));

    // One second of silence first, so that both the host and the tool have run the chain's
    // start-up (the level match waits half a second) before the sound; half a second after.
    const StereoBuffer signal = makeMixSignal(3 * kSampleRate);
    StereoBuffer input;
    input.left.assign(kSampleRate, 0.0f);
    input.right.assign(kSampleRate, 0.0f);
    input.left.insert(input.left.end(), signal.left.begin(), signal.left.end());
    input.right.insert(input.right.end(), signal.right.begin(), signal.right.end());
    input.left.resize(input.left.size() + kSampleRate / 2, 0.0f);
    input.right.resize(input.right.size() + kSampleRate / 2, 0.0f);
    std::vector<float> fourChannels;
    for (size_t i = 0; i < input.frames(); ++i)
        for (const float v : {input.left[i], input.right[i], input.left[i], input.right[i]})
            fourChannels.push_back(v);
    writeRaw(folder.file("in.raw"), fourChannels);

    const std::string buffer = "1048576";
    recorder = std::make_unique<ChildProcess>(
        std::vector<std::string>{"jack-stdout", "-q", "-e", "float", "-b", "32", "-S", buffer,
                                 pluginPorts[4], pluginPorts[5], pluginPorts[6], pluginPorts[7]},
        folder.file("rec.raw"), folder.file("jack-stdout.err"));
    ASSERT_EQ(recorder->error(), "") << "scripts/setup.sh installs jack-stdio";
    ASSERT_TRUE(server.waitForPorts({"jstdout:input1", "jstdout:input4"}, 10.0))
        << "jack-stdout did not come up: " << fileText(folder.file("jack-stdout.err"));
    // What the recording holds when the player starts; it must grow by the whole input.
    const size_t framesBeforePlaying = recordedFrames(folder.file("rec.raw"), 4);
    player = std::make_unique<ChildProcess>(
        std::vector<std::string>{"jack-stdin", "-q", "-e", "float", "-b", "32", "-S", buffer, "-f",
                                 folder.file("in.raw"), pluginPorts[0], pluginPorts[1],
                                 pluginPorts[2], pluginPorts[3]},
        folder.file("jack-stdin.out"), folder.file("jack-stdin.err"));
    ASSERT_EQ(player->error(), "");
    int status = -1;
    ASSERT_TRUE(player->waitExit(60.0, &status)) << "jack-stdin did not finish";
    ASSERT_EQ(status, 0) << fileText(folder.file("jack-stdin.err"));
    // The recorder writes what it hears to its file from a buffer of its own, behind the
    // server's cycles, and far behind on a loaded machine. The server keeps cycling after the
    // player ends (silence), so the file grows until it holds the whole input and a margin;
    // only a recorder that has stopped leaves it short, and that is a hang.
    const size_t wanted = framesBeforePlaying + input.frames() + 8 * 512;
    const auto waitStart = std::chrono::steady_clock::now();
    while (recordedFrames(folder.file("rec.raw"), 4) < wanted &&
           std::chrono::steady_clock::now() - waitStart < std::chrono::seconds(120))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server.stop();
    for (ChildProcess* client : {recorder.get(), processed.get(), bypassed.get()})
        client->requestStop();
    for (ChildProcess* client : {recorder.get(), processed.get(), bypassed.get()})
        client->stop();

    const std::vector<float> recording = readRaw(folder.file("rec.raw"));
    const StereoBuffer on = pairOf(recording, 4, 0);
    const StereoBuffer off = pairOf(recording, 4, 2);
    ASSERT_GT(on.frames(), input.frames() / 2) << "almost nothing was recorded";
    EXPECT_EQ(firstSound(on), firstSound(off)) << "the two instances are not in step";

    TemporaryFolder toolFolder;
    const StereoBuffer tool =
        renderWithTool(toolFolder, input, toolArguments(nullptr, toolSettings));
    ASSERT_EQ(tool.frames(), input.frames());
    EXPECT_EQ(firstSound(tool), firstSound(input)) << "the tool's render starts before the sound";
    const Difference d = compareAudio(aligned(on, tool, "processed"), from(tool, firstSound(tool)));
    EXPECT_LE(d.maximum, 1e-6) << "jalv's render differs from the tool's by " << d.maximum
                               << " at frame " << d.frame << " after the first sound";

    const Difference bypass =
        compareAudio(aligned(off, input, "bypassed"), from(input, firstSound(input)));
    EXPECT_EQ(bypass.maximum, 0.0) << "bypassed output differs from the input by " << bypass.maximum
                                   << " at frame " << bypass.frame;
    std::printf("LV2 through jalv: %zu frames recorded (%zu of them before the sound), %zu "
                "compared; largest difference from the tool %.3g (%zu samples differ), bypass "
                "%.3g\n",
                on.frames(), firstSound(on), tool.frames() - firstSound(tool), d.maximum,
                d.differingSamples, bypass.maximum);
}

} // namespace
