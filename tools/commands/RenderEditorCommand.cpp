// velmora render-editor: one frame of the editor window drawn off screen into a PNG file, with
// the state that a session in a host would have brought it to: the plug-in's live analysis of a
// file, an imported reference, the diagnosis and its selection, the knob page and the parameters.
#include "Command.hpp"
#include "EditorPicture.hpp"
#include "InputFile.hpp"
#include "LiveSession.hpp"
#include "OutputFile.hpp"
#include "PluginHost.hpp"
#include "Settings.hpp"
#include "ToolEditor.hpp"
#include "TrackPlayer.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace velmora::tool
{

namespace
{

constexpr unsigned long kMaxSide = 8192;
constexpr uint32_t kBlockSize = 512;
// Far longer than reading and analysing the largest reference the reader accepts.
constexpr auto kReferenceWaitLimit = std::chrono::seconds(120);

struct Size
{
    uint32_t width = kEditorPictureWidth;
    uint32_t height = kEditorPictureHeight;
};

Size parseSize(const std::string& text)
{
    const auto x = text.find('x');
    const std::string w = text.substr(0, x);
    const std::string h = x == std::string::npos ? "" : text.substr(x + 1);
    auto side = [&](const std::string& digits)
    {
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
            return 0UL;
        return std::strtoul(digits.c_str(), nullptr, 10);
    };
    const unsigned long width = side(w);
    const unsigned long height = side(h);
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        throw UsageError("--size needs WxH with 1 to 8192 pixels a side, got '" + text + "'");
    return {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

// "--hover X,Y": a point of the window in pixels, as the pointer reports it.
struct Point
{
    double x;
    double y;
};

Point parseHover(const std::string& text, const Size& size)
{
    const auto comma = text.find(',');
    auto coordinate = [](const std::string& digits, unsigned long limit)
    {
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
            digits.size() > 5)
            return limit;
        return std::strtoul(digits.c_str(), nullptr, 10);
    };
    const unsigned long x =
        coordinate(comma == std::string::npos ? "" : text.substr(0, comma), size.width);
    const unsigned long y =
        coordinate(comma == std::string::npos ? "" : text.substr(comma + 1), size.height);
    if (x >= size.width || y >= size.height)
        throw UsageError("--hover needs X,Y with a pixel inside the " + std::to_string(size.width) +
                         "x" + std::to_string(size.height) + " picture, got '" + text + "'");
    return {double(x), double(y)};
}

// A reference imported into a plug-in object that plays nothing, as in a host that is stopped.
void importReference(FixedEngine& engine, const std::string& path)
{
    PluginHost host;
    host.exporter().setState(kStateKeys[kStateReference], path.c_str());
    const auto deadline = std::chrono::steady_clock::now() + kReferenceWaitLimit;
    while (host.plugin().getReferenceStatus() == kReferencePending)
    {
        if (std::chrono::steady_clock::now() > deadline)
            throw CommandError("the plug-in did not finish importing the reference");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    engine.reference = host.plugin().getReferenceSnapshot();
    engine.referenceStatus = static_cast<ReferenceStatus>(host.plugin().getReferenceStatus());
}

// Suggests fixes; with titles, the selection becomes exactly those rows.
void diagnose(EditorWorkflow& workflow, const std::vector<std::string>* titles)
{
    workflow.suggestFixes();
    if (titles != nullptr)
        selectRows(workflow, rowsNamed(workflow.state(), *titles));
}

// What the command line asks the editor to show.
struct Request
{
    std::string out;
    Size size;
    bool hover = false;
    Point pointer{};
    int role = 0;
    std::vector<Setting> settings; // any of the 24 parameters, meters included
    bool analyze = false;
    std::string analyzed; // --analyze
    bool importsReference = false;
    std::string reference; // --reference
    bool advanced = false;
    bool select = false;
    std::vector<std::string> titles; // --select
    bool suggest = false;
};

Request parseRequest(const ParsedArgs& args)
{
    if (args.positionals.size() != 1)
        throw UsageError("render-editor takes one output PNG file");
    Request r;
    r.out = args.positionals.front();
    r.size = args.has("size") ? parseSize(args.get("size")) : Size{};
    r.hover = args.has("hover");
    r.pointer = r.hover ? parseHover(args.get("hover"), r.size) : Point{};
    if (args.has("role"))
    {
        r.role = findProgram(args.get("role"));
        if (r.role < 0)
            throw UsageError("unknown role '" + args.get("role") + "' (a program name or 0..5)");
    }
    // Checked as the process command checks them.
    for (const std::string& assignment : args.getAll("set"))
    {
        r.settings.push_back(parseSetting(assignment, true));
        if (!r.settings.back().note.empty())
            std::fprintf(stderr, "velmora render-editor: note: %s\n",
                         r.settings.back().note.c_str());
    }
    r.analyze = args.has("analyze");
    r.analyzed = args.get("analyze");
    r.importsReference = args.has("reference");
    r.reference = args.get("reference");
    r.advanced = args.has("advanced");
    r.select = args.has("select");
    if (r.select)
        r.titles = splitList(args.get("select"));
    r.suggest = args.has("suggest");
    return r;
}

// Brings an editor to the state the request describes and draws one frame of it into `path`.
void render(const Request& request, const std::string& path)
{
    FixedEngine engine;
    engine.params[kParamRole] = static_cast<float>(request.role);
    if (request.analyze)
    {
        const std::unique_ptr<WavStream> stream = openInput(request.analyzed);
        const LiveResult result = runLiveAnalysis(liveWindow(*stream, request.analyzed), kBlockSize,
                                                  request.reference, request.role);
        engine.live = result.live;
        engine.lostFrames = result.lostFrames;
        if (result.hasReference)
        {
            engine.reference = result.reference;
            engine.referenceStatus = static_cast<ReferenceStatus>(result.referenceStatus);
        }
    }
    else if (request.importsReference)
    {
        importReference(engine, request.reference);
    }
    for (const Setting& setting : request.settings)
        engine.params[setting.index] = setting.value;

    // The editor draws; what it would send to a host does not matter for one frame.
    ToolEditor editor(engine);
    EditorWorkflow& workflow = editor.workflow();
    if (request.advanced)
        workflow.pressAt(kPageButton.x + kPageButton.w / 2.0f,
                         kPageButton.y + kButtonHeight / 2.0f);
    if (request.select)
        diagnose(workflow, &request.titles);
    else if (request.suggest)
        diagnose(workflow, nullptr);

    // The pointer comes to rest where the user points, as the window reports it.
    if (request.hover)
        workflow.onMotion(request.pointer.x, request.pointer.y, request.size.width,
                          request.size.height);

    writeEditorPicture(workflow.state(), request.size.width, request.size.height, path);
}

int runRenderEditor(const ParsedArgs& args)
{
    // Said before any work, in a build without the renderer.
    if (!canDrawEditorPictures())
        throw CommandError(kNoEditorPictures);
    const Request request = parseRequest(args);
    // Checked before the work starts, so a refused output costs nothing.
    OutputFile output(request.out, {request.analyzed, request.reference});
    render(request, output.temporaryPath());
    output.commit();
    std::printf("%s: %u x %u\n", request.out.c_str(), request.size.width, request.size.height);
    return kExitOk;
}

} // namespace

Command renderEditorCommand()
{
    return {"render-editor",
            "OUT.png [--size WxH] [--analyze FILE.wav] [--reference REF.wav] [--role NAME] "
            "[--suggest] [--select TITLE,...] [--advanced] [--hover X,Y] [--set symbol=value]...",
            "one frame of the editor drawn off screen into a PNG file",
            {{"size", "WxH", "picture size in pixels (default 960x700, the window's first size)"},
             {"analyze", "FILE.wav", "play the file's first 12 s through the plug-in's analysis"},
             {"reference", "REF.wav", "import this file as the reference"},
             {"role", "NAME", "the working context (program name or 0..5)"},
             {"suggest", nullptr, "press SUGGEST FIXES: the diagnosis and its preselection"},
             {"select", "TITLE,...", "suggest, then select exactly these proposals"},
             {"advanced", nullptr, "show the advanced knob page"},
             {"hover", "X,Y",
              "the pointer at this pixel of the picture: on a spectrum band, its readout"},
             {"set", "symbol=value", "a parameter's value, meters included", true}},
            runRenderEditor,
            ""};
}

} // namespace velmora::tool
