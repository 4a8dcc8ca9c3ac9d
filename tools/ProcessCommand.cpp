// velmora process: renders a WAV file through the whole plug-in, as a host would play it.
#include "Command.hpp"
#include "DiagnosisReport.hpp"
#include "Json.hpp"
#include "Parameters.hpp"
#include "PluginHost.hpp"
#include "ReferenceWav.hpp"
#include "TrackPlayer.hpp"
#include "WavWriter.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::tool
{

namespace
{

// This counts audio, not render time: at 48000 Hz the bar needs more than 240000 frames.
constexpr double kProgressAfterSeconds = 5.0;

// Removes the temporary output unless the render completed and it was renamed into place.
class TemporaryFile
{
public:
    // mkstemp fills in the X characters inside the buffer and creates the file in one step, so the
    // name is unique. It lies beside the final file, which lets commitTo rename it within one
    // directory. On failure no file exists and no destructor runs.
    explicit TemporaryFile(const std::string& finalPath)
    {
        std::string pattern = finalPath + ".tmp-XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd < 0)
            throw CommandError("cannot create a file next to '" + finalPath +
                               "': " + std::strerror(errno));
        // mkstemp creates the file for its owner only; the output gets the usual permissions.
        const mode_t mask = umask(0);
        // The mask can only be read by setting it, so the old value goes straight back. A mask of
        // 022 gives the file 0666 & ~022 = 0644.
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        close(fd);
        path = pattern;
    }
    ~TemporaryFile()
    {
        // An empty path means commitTo has renamed the file; otherwise an exception in the render
        // ends here and the partial output is deleted.
        if (!path.empty())
            std::remove(path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // rename replaces an existing output in one step, so an older file of that name stays whole
    // until this point. If it fails, path keeps its value and the destructor removes the temporary
    // file.
    void commitTo(const std::string& finalPath)
    {
        if (std::rename(path.c_str(), finalPath.c_str()) != 0)
            throw CommandError("cannot rename the output to '" + finalPath +
                               "': " + std::strerror(errno));
        path.clear();
    }

    std::string path;
};

class ProgressBar
{
public:
    // The terminal test keeps carriage returns out of redirected logs. The length test also means
    // that an enabled bar has a total above zero, which the division in update relies on.
    ProgressBar(size_t totalFrames, double sampleRate)
        : total(totalFrames),
          enabled(totalFrames > kProgressAfterSeconds * sampleRate && isatty(STDERR_FILENO))
    {
    }

    void update(size_t done)
    {
        if (!enabled)
            return;
        // Integer division rounds down, so 100 appears only when done reaches total. 150000 of
        // 400000 frames give 37, and 37 * 40 / 100 fills 14 cells.
        const int percent = static_cast<int>(100 * done / total);
        if (percent == shown)
            return;
        shown = percent;
        char bar[41];
        const int filled = percent * 40 / 100;
        for (int i = 0; i < 40; ++i)
            bar[i] = i < filled ? '#' : '.';
        bar[40] = '\0';
        std::fprintf(stderr, "\r[%s] %3d%%", bar, percent);
        if (done == total)
            std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    size_t total;
    bool enabled;
    int shown = -1;
};

// The program is loaded before the --set assignments so that they override its values. Assignments
// are applied in turn, so of two for one symbol the later one stays.
void applySettings(DISTRHO::PluginExporter& plugin, const ParsedArgs& args)
{
    if (args.has("program"))
    {
        const int program = findProgram(args.get("program"));
        if (program < 0)
        {
            std::string names;
            for (const char* name : kProgramNames)
                names += std::string(names.empty() ? "" : ", ") + name;
            throw UsageError("unknown program '" + args.get("program") + "' (one of: " + names +
                             ")");
        }
        plugin.loadProgram(static_cast<uint32_t>(program));
    }
    for (const std::string& assignment : args.getAll("set"))
    {
        const auto eq = assignment.find('=');
        // Without '=' substr takes the whole text as the symbol; the test below refuses it even if
        // such a symbol exists.
        const std::string symbol = assignment.substr(0, eq);
        const int index = findInputParameter(symbol);
        if (eq == std::string::npos || index < 0)
            throw UsageError("--set needs symbol=value with an input parameter's symbol, got '" +
                             assignment + "'");
        const std::string text = assignment.substr(eq + 1);
        char* end = nullptr;
        // strtod stops at the first character it cannot use, so "0.5x" leaves end on the x and is
        // refused. Empty text would leave end on the terminator and needs its own test; "inf" and
        // "nan" parse fully and are caught by isfinite.
        const double value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !std::isfinite(value))
            throw UsageError("--set " + symbol + " needs a number, got '" + text + "'");
        plugin.setParameterValue(static_cast<uint32_t>(index), static_cast<float>(value));
    }
}

// Spaces and empty pieces are kept: "A,,B" gives "A", "" and "B", and an empty list gives one
// empty title.
std::vector<std::string> splitTitles(const std::string& list)
{
    std::vector<std::string> titles;
    size_t start = 0;
    for (;;)
    {
        const size_t comma = list.find(',', start);
        titles.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos)
            return titles;
        start = comma + 1;
    }
}

// Analyses the track's first 12 s as the live analysis would and lets the editor's auto-fix, or
// its apply with the chosen rows, decide the settings; they are set on the plug-in as the editor
// would commit them.
struct Correction
{
    std::vector<std::pair<uint32_t, float>> changes;
    std::string message;
};

Correction correct(DISTRHO::PluginExporter& plugin, const ReferenceTrack& track,
                   const ParsedArgs& args)
{
    // At 48000 Hz the 12 s are 576000 frames; a 5 s track has only 240000, so the smaller count
    // below takes it whole.
    const size_t frames = static_cast<size_t>(AnalysisEngine::kLiveLimitSeconds * track.sampleRate);
    const AnalysisSnapshot snapshot =
        analyzeTrack(track, track.channels == 1 ? 1 : 2, std::min(frames, track.frames()));
    // These are read after applySettings, so the editor starts from the program and --set values.
    std::array<float, kParameterCount> parameters{};
    for (uint32_t i = 0; i < kParameterCount; ++i)
        parameters[i] = plugin.getParameterValue(i);

    ToolEditor editor(snapshot, parameters);
    if (args.has("auto-fix"))
        editor.workflow().autoFix();
    else
        editor.applyTitles(splitTitles(args.get("apply")));
    for (const auto& [index, value] : editor.changes())
        plugin.setParameterValue(index, value);
    return {editor.changes(), editor.state().message};
}

// Arguments are checked, the track loaded and the parameters settled before any block is rendered.
// Errors leave as exceptions, so the report is printed only once the output has its final name.
int runProcess(const ParsedArgs& args)
{
    if (args.positionals.size() != 2)
        throw UsageError("process needs IN.wav and OUT.wav");
    const std::string inPath = args.positionals[0];
    const std::string outPath = args.positionals[1];
    const uint32_t block = static_cast<uint32_t>(args.getInteger("block", 512, 1, 65536));

    if (args.has("auto-fix") && args.has("apply"))
        throw UsageError("--auto-fix and --apply exclude each other");

    const ReferenceTrack track = loadTrack(inPath);

    PluginHost host(track.sampleRate, block);
    DISTRHO::PluginExporter& plugin = host.exporter();
    if (track.channels == 1)
        host.plugin().ioChanged(1, 2);
    applySettings(plugin, args);
    Correction correction;
    if (args.has("auto-fix") || args.has("apply"))
        correction = correct(plugin, track, args);
    // Activation follows the last parameter change, so the first block already runs with the final
    // settings.
    plugin.activate();

    // This is declared before the writer, so after an exception the writer is destroyed first and
    // closes the file before it is removed.
    TemporaryFile temporary(outPath);
    WavWriter writer;
    writer.open(temporary.path, track.sampleRate, track.channels);

    TrackPlayer player(track, block);
    ProgressBar progress(track.frames(), track.sampleRate);
    std::vector<float> rendered;
    rendered.reserve(static_cast<size_t>(block) * 2);
    for (size_t start = 0; start < track.frames(); start += block)
    {
        // The last block may be shorter: 1000 frames at 512 per block give 512 and 488.
        const uint32_t count = static_cast<uint32_t>(std::min<size_t>(block, track.frames() - start));
        rendered.clear();
        player.playBlock(plugin, start, count, &rendered);
        writer.write(rendered.data(), count);
        progress.update(start + count);
    }
    plugin.deactivate();
    // finish throws if a write failed, so commitTo is not reached and an incomplete file does not
    // get the output name.
    writer.finish();
    temporary.commitTo(outPath);

    if (args.has("json"))
    {
        JsonWriter json;
        json.beginObject();
        json.key("frames").value(static_cast<int64_t>(track.frames()));
        json.key("sampleRate").value(track.sampleRate);
        json.key("channels").value(track.channels);
        if (args.has("auto-fix") || args.has("apply"))
        {
            json.key("message").value(correction.message);
            json.key("changes");
            writeChangesJson(json, correction.changes);
        }
        json.key("meters").beginObject();
        // Input parameters come first in the table, so the meters are the indices from
        // kInputParameterCount up.
        for (uint32_t i = kInputParameterCount; i < kParameterCount; ++i)
            json.key(kParameters[i].symbol).value(plugin.getParameterValue(i));
        json.endObject();
        json.endObject();
        std::fputs(json.str().c_str(), stdout);
    }
    else
    {
        if (args.has("auto-fix") || args.has("apply"))
            std::printf("%s\n%s changed:\n%s", correction.message.c_str(),
                        args.has("auto-fix") ? "auto-fix" : "apply",
                        changesText(correction.changes).c_str());
        std::printf("rendered %zu frames at %u Hz, %u channel(s) to %s\n", track.frames(),
                    track.sampleRate, track.channels, outPath.c_str());
        std::printf("last block meters:");
        for (uint32_t i = kInputParameterCount; i < kParameterCount; ++i)
            std::printf(" %s %.2f %s%s", kParameters[i].symbol, plugin.getParameterValue(i),
                        kParameters[i].unit, i + 1 < kParameterCount ? "," : "\n");
    }
    return 0;
}

} // namespace

Command processCommand()
{
    // A null value name marks an option without an argument, and the trailing true lets --set be
    // repeated. The block range and default in the text must match the getInteger call in
    // runProcess.
    return {"process",
            "IN.wav OUT.wav [--block N] [--program NAME] [--set symbol=value]... "
            "[--auto-fix | --apply TITLE,...] [--json]",
            "render a WAV file through the plug-in into a 32-bit float WAV",
            {{"block", "N", "frames per block, 1..65536 (default 512)"},
             {"program", "NAME", "load this program first (name or index)"},
             {"set", "symbol=value", "set an input parameter before the first block", true},
             {"auto-fix", nullptr, "analyse the first 12 s and let auto-fix choose the settings"},
             {"apply", "TITLE,...", "analyse the first 12 s and apply these proposals"},
             {"json", nullptr, "print the result as one JSON object"}},
            runProcess};
}

} // namespace velmora::tool
