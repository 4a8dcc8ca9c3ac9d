// velmora demo, velmora compare and analyze over many files, run as a user runs them: the demo
// end to end and step by step, comparisons whose answers are known, and a mix check over a folder
// of good, silent, loud and unreadable files.
#include "ReferenceWav.hpp"
#include "RunTool.hpp"
#include "ToolFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace velmora::test
{
namespace
{

// The part of a JSON text from the first occurrence of `from` up to the next `to`.
std::string section(const std::string& json, const std::string& from, const std::string& to)
{
    const size_t begin = json.find(from);
    if (begin == std::string::npos)
        return "";
    const size_t end = json.find(to, begin + from.size());
    return json.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The values of a JSON array of numbers; null becomes NaN.
std::vector<double> numbers(const std::string& json, const std::string& key)
{
    std::vector<double> values;
    const std::string array = jsonArray(json, key);
    size_t at = 1;
    while (at < array.size())
    {
        const size_t end = array.find_first_of(",]", at);
        const std::string item = array.substr(at, end - at);
        values.push_back(item.find("null") != std::string::npos
                             ? std::nan("")
                             : std::strtod(item.c_str(), nullptr));
        at = end + 1;
    }
    return values;
}

// The values of a JSON array of flags.
std::vector<bool> flags(const std::string& json, const std::string& key)
{
    std::vector<bool> values;
    const std::string array = jsonArray(json, key);
    for (size_t at = array.find_first_of("tf"); at != std::string::npos;
         at = array.find_first_of("tf", at + 4))
        values.push_back(array[at] == 't');
    return values;
}

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

bool isPng(const std::string& path)
{
    const std::string bytes = fileBytes(path);
    return bytes.size() > 1000 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
}

// The text values of a JSON array of strings.
std::vector<std::string> strings(const std::string& json, const std::string& key)
{
    std::vector<std::string> values;
    const std::string array = jsonArray(json, key);
    for (size_t open = array.find('"'); open != std::string::npos;
         open = array.find('"', array.find('"', open + 1) + 1))
        values.push_back(array.substr(open + 1, array.find('"', open + 1) - open - 1));
    return values;
}

// One run of the demo as the README runs it (from a folder, into the default ./velmora-demo),
// shared by the tests that read what it printed and what it left in the folder.
class DemoRun : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/velmora-demo-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        run = runShell("cd '" + dir + "' && " + VELMORA_TOOL + " demo 2>&1");
        out = dir + "/velmora-demo/";
        report = fileBytes(out + "report.json");
    }
    static void TearDownTestSuite() { std::system(("rm -rf '" + dir + "'").c_str()); }

    void SetUp() override { ASSERT_EQ(run.status, 0) << run.out; }

    // Step n's object in report.json, counting from 1; step 0 is the unprocessed mix, whose
    // object holds only what was measured.
    static std::string step(int n)
    {
        const std::string steps =
            report.substr(std::min(report.find("\"steps\": ["), report.size()));
        return section(steps, "\"step\": " + std::to_string(n) + ",",
                       "\"step\": " + std::to_string(n + 1) + ",");
    }
    static std::string measured(int n)
    {
        if (n == 0)
            return section(report, "\"unprocessed\": {", "\"steps\"");
        return section(step(n), "\"measured\": {", "\"changeFromPrevious\"");
    }

    static inline std::string dir;
    static inline std::string out;
    static inline ToolResult run;
    static inline std::string report;
};

TEST_F(DemoRun, LeavesItsFilesAndWritesTheSameAudioEveryTime)
{
    for (const char* name : {"before.wav", "after.wav", "report.json"})
        EXPECT_FALSE(fileBytes(out + name).empty()) << name;
    EXPECT_TRUE(isPng(out + "editor-before.png"));
    EXPECT_TRUE(isPng(out + "editor-after.png"));
    size_t entries = 0;
    if (DIR* folder = opendir(out.c_str()))
    {
        while (const dirent* entry = readdir(folder))
            entries += entry->d_name[0] != '.';
        closedir(folder);
    }
    EXPECT_EQ(entries, 5u) << "no temporary file may stay behind";
    EXPECT_NE(run.out.find("velmora-demo/report.json"), std::string::npos)
        << "says where the files are";

    const ReferenceTrack before = readReferenceWav(out + "before.wav");
    const ReferenceTrack after = readReferenceWav(out + "after.wav");
    EXPECT_EQ(before.sampleRate, 48000u);
    EXPECT_EQ(before.channels, 2u);
    EXPECT_EQ(before.frames(), size_t(14 * 48000));
    EXPECT_EQ(after.frames(), before.frames());

    // after.wav is the last step's render: its peak is the one the report measured.
    float peak = 0.0f;
    for (const float s : after.samples)
        peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(20.0 * std::log10(peak), jsonNumber(measured(4), "filePeakDbfs"), 1e-4);
    EXPECT_NE(section(report, "\"after\": {", "\"comparison\"").find("\"referenceStatus\": 2"),
              std::string::npos)
        << "the original is the reference in the after picture";

    // Deterministic: a second run writes the same audio and measures the same steps.
    const std::string again = dir + "/again/";
    const ToolResult second = runTool("demo " + again);
    ASSERT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(fileBytes(again + "before.wav"), fileBytes(out + "before.wav"));
    EXPECT_EQ(fileBytes(again + "after.wav"), fileBytes(out + "after.wav"));
    const std::string report2 = fileBytes(again + "report.json");
    EXPECT_EQ(report2.substr(report2.find("\"unprocessed\"")),
              report.substr(report.find("\"unprocessed\"")));
}

TEST_F(DemoRun, FindsTheSynthesisedDefects)
{
    const std::string found = section(report, "\"before\": {", "\"applied\"");
    for (const char* title : {"LOW END", "RESONANCIAS", "PICOS"})
        EXPECT_NE(found.find("\"title\": \"" + std::string(title) + "\""), std::string::npos)
            << title << "\n"
            << found;
    const double synthesisedHz = jsonNumber(report, "resonanceHz");
    const double foundHz = jsonNumber(found, "resonanceHz");
    EXPECT_NEAR(foundHz / synthesisedHz, 1.0, 0.1) << foundHz << " Hz for " << synthesisedHz;
    EXPECT_GT(jsonNumber(found, "samplePeakDbfs"), 0.0);
}

// The plug-in chooses the one high-confidence proposal, fusion brings its fixed values, and the
// listener adds each review proposal with its own click and "APPLY SELECTED"; the selection
// grows as applying keeps it.
TEST_F(DemoRun, StepsAreThePlugInsChoiceFusionAndTheListenersChoices)
{
    struct Step
    {
        const char* command;
        const char* chosenBy;
        std::vector<std::string> chosen;
        std::vector<std::string> selected; // in the health list's order
        std::vector<std::string> symbolsSet;
    };
    const Step steps[] = {
        {"AUTO-FIX", "plug-in", {"PICOS"}, {"PICOS"}, {"output"}},
        {"SMART FUSION / VOCAL", "preset", {}, {}, {"presence", "ess", "glue", "depth", "width"}},
        {"APPLY SELECTED", "listener", {"LOW END"}, {"LOW END", "PICOS"}, {"low", "output"}},
        {"APPLY SELECTED",
         "listener",
         {"RESONANCIAS"},
         {"LOW END", "RESONANCIAS", "PICOS"},
         {"low", "res_hz", "resonance", "output"}},
    };
    const char* keys[] = {"\"command\"",  "\"chosenBy\"",     "\"chosen\"",
                          "\"selected\"", "\"changes\"",      "\"message\"",
                          "\"settings\"", "\"measured\"",     "\"changeFromPrevious\"",
                          "\"aims\"",     "\"filePeakDbfs\"", "\"lostFrames\""};
    EXPECT_TRUE(step(5).empty()) << "four steps and no more";
    for (int n = 1; n <= 4; ++n)
    {
        SCOPED_TRACE("step " + std::to_string(n));
        const Step& want = steps[n - 1];
        const std::string got = step(n);
        ASSERT_FALSE(got.empty());
        for (const char* key : keys)
            EXPECT_NE(got.find(key), std::string::npos) << key;
        EXPECT_NE(got.find("\"command\": \"" + std::string(want.command) + "\""),
                  std::string::npos);
        EXPECT_NE(got.find("\"chosenBy\": \"" + std::string(want.chosenBy) + "\""),
                  std::string::npos);
        EXPECT_EQ(strings(got, "chosen"), want.chosen);
        EXPECT_EQ(strings(got, "selected"), want.selected);
        const std::string changes = section(got, "\"changes\"", "\"message\"");
        std::vector<std::string> symbols;
        for (size_t at = changes.find("\"symbol\": \""); at != std::string::npos;
             at = changes.find("\"symbol\": \"", at + 1))
            symbols.push_back(changes.substr(at + 11, changes.find('"', at + 11) - at - 11));
        EXPECT_EQ(symbols, want.symbolsSet);
        EXPECT_EQ(jsonNumber(measured(n), "lostFrames"), 0.0);
    }

    // The listener's steps set what the diagnosis of the original proposed.
    const std::string settings = section(step(4), "\"settings\"", "\"measured\"");
    const std::string proposals = section(report, "\"before\": {", "\"applied\"");
    EXPECT_FLOAT_EQ(jsonNumber(settings, "low"), jsonNumber(proposals, "low"));
    EXPECT_FLOAT_EQ(jsonNumber(settings, "res_hz"), jsonNumber(proposals, "res_hz"));
    EXPECT_FLOAT_EQ(jsonNumber(settings, "resonance"), jsonNumber(proposals, "resonance"));
    EXPECT_FLOAT_EQ(jsonNumber(settings, "output"), jsonNumber(proposals, "output"));

    // The text says who chose what.
    for (const char* words :
         {"the plug-in's choices",
          "\"AUTO-FIX\" applied what \"SUGGEST FIXES\" preselected (PICOS)",
          "the listener's choices", "   LOW END: set low 13.5", "   RESONANCIAS: set res_hz"})
        EXPECT_NE(run.out.find(words), std::string::npos) << words << "\n" << run.out;
    const size_t chosenBy = run.out.find("chosen by");
    ASSERT_NE(chosenBy, std::string::npos) << run.out;
    std::istringstream row(run.out.substr(chosenBy, run.out.find('\n', chosenBy) - chosenBy));
    std::vector<std::string> words;
    for (std::string w; row >> w;)
        words.push_back(w);
    EXPECT_EQ(words, (std::vector<std::string>{"chosen", "by", "-", "plug-in", "preset", "listener",
                                               "listener"}));
}

// Each proposal moves the figure its finding rests on the way the proposal means to, in the
// step that applied it; the step table and the report agree on it.
TEST_F(DemoRun, EachStepMovesItsFigureTheIntendedWay)
{
    struct Aim
    {
        int step;
        const char* title;
        const char* figure;
    };
    const Aim aims[] = {
        {1, "PICOS", "samplePeakDbfs"},
        {3, "LOW END", "lowShare"},
        {4, "RESONANCIAS", "resonanceDb"},
    };
    for (const Aim& aim : aims)
    {
        SCOPED_TRACE(aim.title);
        const double before = jsonNumber(measured(aim.step - 1), aim.figure);
        const double after = jsonNumber(measured(aim.step), aim.figure);
        EXPECT_LT(after, before);
        const std::string reported = section(step(aim.step), "\"aims\"", "]");
        EXPECT_NE(reported.find("\"title\": \"" + std::string(aim.title) + "\""), std::string::npos)
            << reported;
        EXPECT_NE(reported.find("\"asIntended\": true"), std::string::npos) << reported;
        EXPECT_NEAR(jsonNumber(section(step(aim.step), "\"changeFromPrevious\"", "}"), aim.figure),
                    after - before, 1e-5);
    }
    EXPECT_EQ(run.out.find("NOT as intended"), std::string::npos) << run.out;

    // The peaks end below the rule's threshold, so the processed mix raises no "PICOS".
    EXPECT_LT(jsonNumber(measured(1), "samplePeakDbfs"), -0.1);
    const std::string afterPart = section(report, "\"after\": {", "\"comparison\"");
    EXPECT_EQ(afterPart.find("\"title\": \"PICOS\""), std::string::npos) << afterPart;
    // The resonance is cut where it was found, not found elsewhere.
    EXPECT_EQ(jsonNumber(measured(4), "resonanceHz"), jsonNumber(measured(0), "resonanceHz"));
    // "AUTO-FIX" here is a gain: the loudness falls by it and the spectrum's shape stays.
    const double outputDb = jsonNumber(section(step(1), "\"settings\"", "}"), "output");
    EXPECT_NEAR(jsonNumber(measured(1), "integratedLufs") -
                    jsonNumber(measured(0), "integratedLufs"),
                outputDb, 0.05);
    EXPECT_NEAR(jsonNumber(measured(1), "lowShare"), jsonNumber(measured(0), "lowShare"), 0.002);
    EXPECT_NEAR(jsonNumber(measured(1), "resonanceDb"), jsonNumber(measured(0), "resonanceDb"),
                0.1);
}

// The demo's delivery figures are the ones `analyze` gives for the same file, and every state of
// the mix is judged against the demo's delivery target in the text and in report.json.
TEST_F(DemoRun, DeliveryFiguresAreAnalyzesAndEveryStepIsJudged)
{
    const ToolResult analyzed = runTool("analyze '" + out + "after.wav' --json");
    ASSERT_TRUE(analyzed.status == 0 || analyzed.status == 3) << analyzed.out;
    const std::string analyzedLoudness = section(analyzed.out, "\"loudness\": {", "}");
    ASSERT_FALSE(analyzedLoudness.empty()) << analyzed.out;
    const std::string demoLoudness = section(measured(4), "\"loudness\": {", "}");
    for (const char* key : {"integratedLufs", "loudnessRangeLu", "shortTermMaxLufs",
                            "momentaryMaxLufs", "truePeakDbtp", "samplePeakDbfs", "plrDb", "seconds"})
        EXPECT_EQ(jsonNumber(demoLoudness, key), jsonNumber(analyzedLoudness, key)) << key;
    for (int n = 0; n <= 4; ++n)
    {
        SCOPED_TRACE("step " + std::to_string(n));
        const std::string requirements = section(measured(n), "\"requirements\"", "\"requirementsMet\"");
        EXPECT_NE(requirements.find("\"gainDb\""), std::string::npos) << measured(n);
        EXPECT_NE(requirements.find("\"truePeakAfterDbtp\""), std::string::npos) << measured(n);
    }
    const std::string delivery = section(run.out, "against a streaming delivery target", "sample peaks");
    EXPECT_EQ(occurrences(delivery, "would be turned"), 5u) << delivery;
}

TEST_F(ToolFiles, DemoRefusesAnOutputFolderItCannotMake)
{
    writeBytes("taken", "a file where the folder should go");
    const ToolResult r = runTool("demo " + dir + "/taken");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("cannot create the folder"), std::string::npos) << r.out;
    EXPECT_EQ(runTool("demo a b").status, 2);
}

TEST_F(ToolFiles, CompareWithItselfAndWithAQuieterCopy)
{
    const std::string a = writeMix("a.wav", 8.0, 48000, 2);
    ReferenceTrack track = readReferenceWav(a);
    const float gain = std::pow(10.0f, -6.0f / 20.0f);
    for (float& s : track.samples)
        s *= gain;
    const std::string quieter = writeSamples("quieter.wav", 48000, 2, track.samples);

    const ToolResult same = runTool("compare " + a + " " + a + " --json");
    ASSERT_EQ(same.status, 0) << same.out;
    const std::string sameDifferences = section(same.out, "\"differences\"", "}");
    for (const char* key :
         {"seconds", "rmsDbfs", "integratedLufs", "samplePeakDbfs", "crestDb", "correlation",
          "balanceDb", "resonanceHz", "resonanceDb", "lowShare", "highShare"})
        EXPECT_EQ(jsonNumber(sameDifferences, key), 0.0) << key << "\n" << sameDifferences;
    const std::vector<double> sameBands = numbers(same.out, "bandDifferenceDb");
    ASSERT_EQ(sameBands.size(), 32u);
    const std::vector<bool> hasBins = flags(same.out, "bandHasBins");
    ASSERT_EQ(hasBins.size(), 32u);
    for (size_t band = 0; band < sameBands.size(); ++band)
    {
        // A band without a transform bin was never measured: no difference is claimed for it.
        EXPECT_EQ(std::isnan(sameBands[band]), !hasBins[band]) << band;
        if (hasBins[band])
        {
            EXPECT_EQ(sameBands[band], 0.0) << band;
        }
    }

    const ToolResult r = runTool("compare " + a + " " + quieter + " --json");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string differences = section(r.out, "\"differences\"", "}");
    EXPECT_NEAR(jsonNumber(differences, "rmsDbfs"), -6.0, 0.01);
    EXPECT_NEAR(jsonNumber(differences, "integratedLufs"), -6.0, 0.01);
    EXPECT_NEAR(jsonNumber(differences, "samplePeakDbfs"), -6.0, 0.01);
    for (const char* unchanged : {"crestDb", "correlation", "balanceDb", "lowShare", "highShare"})
        EXPECT_NEAR(jsonNumber(differences, unchanged), 0.0, 0.01) << unchanged;
    // Levelled to A's RMS, as the editor levels its reference line, B's spectrum is A's.
    size_t measured = 0;
    for (const double d : numbers(r.out, "bandDifferenceDb"))
        if (!std::isnan(d))
        {
            EXPECT_NEAR(d, 0.0, 0.01);
            ++measured;
        }
    EXPECT_GE(measured, 28u);

    // The readable table says the same.
    const ToolResult text = runTool("compare " + a + " " + quieter);
    ASSERT_EQ(text.status, 0) << text.out;
    EXPECT_NE(text.out.find("-6.00 dB"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("B levelled"), std::string::npos) << text.out;
    EXPECT_EQ(runTool("compare " + a).status, 2);
    const ToolResult missing = runTool("compare " + a + " " + dir + "/missing.wav");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("No se pudo abrir el WAV."), std::string::npos) << missing.out;
}

class MixCheck : public ToolFiles
{
protected:
    void SetUp() override
    {
        ToolFiles::SetUp();
        ASSERT_EQ(mkdir(path("mixes").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(path("mixes/older").c_str(), 0755), 0);
        writeMix("mixes/good.wav", 7.0, 48000, 2);
        writeSamples("mixes/older/silent.WAV", 44100, 2, std::vector<float>(2 * 7 * 44100, 0.0f));
        writeBytes("mixes/notes.txt", "not audio, and not named as if it were");
    }

    // Peaks over full scale: "PICOS", a finding of high confidence.
    void addLoudFile() { writeTone("mixes/loud.wav", 48000, {{7.0, 1.2f}}); }
    void addCorruptFile()
    {
        writeBytes("mixes/corrupt.wav", "ID3 this is not a wav file at all, but long enough");
    }
};

TEST_F(MixCheck, OneRecordPerFileAndTheExitStatusSaysWhatWasFound)
{
    struct Case
    {
        const char* name;
        bool loud;
        bool corrupt;
        int status;
    };
    for (const Case c : {Case{"good and silent", false, false, 0},
                         Case{"a High-confidence finding", true, false, 3},
                         Case{"an unreadable file wins", true, true, 1}})
    {
        SCOPED_TRACE(c.name);
        if (c.loud)
            addLoudFile();
        if (c.corrupt)
            addCorruptFile();
        const size_t files = 2 + (c.loud ? 1 : 0) + (c.corrupt ? 1 : 0);
        const ToolResult r = runToolApart("analyze " + path("mixes"));
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // One line per file, in path order, each starting with its path.
        std::vector<std::string> lines;
        std::istringstream stream(r.out);
        for (std::string line; std::getline(stream, line);)
            lines.push_back(line);
        ASSERT_EQ(lines.size(), files) << r.out;
        std::vector<std::string> expected;
        if (c.corrupt)
            expected.push_back(path("mixes/corrupt.wav"));
        expected.push_back(path("mixes/good.wav"));
        if (c.loud)
            expected.push_back(path("mixes/loud.wav"));
        expected.push_back(path("mixes/older/silent.WAV"));
        for (size_t i = 0; i < files; ++i)
            EXPECT_EQ(lines[i].find(expected[i] + " "), 0u) << lines[i];
        EXPECT_EQ(r.out.find("notes.txt"), std::string::npos);
        EXPECT_NE(lines.back().find("not reliable  ANALISIS"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("PICOS (ALTA)") != std::string::npos, c.loud) << r.out;
        if (c.corrupt)
        {
            EXPECT_NE(lines[0].find("  refused: Importa un archivo WAV PCM o float; no MP3. (" +
                                    path("mixes/corrupt.wav") + ": not a RIFF/WAVE file"),
                      std::string::npos)
                << r.out;
        }
        // Not a terminal: the summary and nothing of a progress bar.
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
        EXPECT_EQ(occurrences(r.err, "\n"), 1u) << r.err;
    }
}

TEST_F(MixCheck, TheSameRecordsWithOneThreadAndWithMany)
{
    addLoudFile();
    addCorruptFile();
    const std::string mixes = path("mixes");
    const ToolResult one = runToolApart("analyze " + mixes + " --json --jobs 1");
    const ToolResult many = runToolApart("analyze " + mixes + " --json --jobs 8");
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(many.status, 1);
    EXPECT_EQ(one.out, many.out);
    EXPECT_EQ(occurrences(one.out, "\"file\": "), 4u) << one.out;
    EXPECT_EQ(occurrences(one.out, "\"refused\": true"), 1u);
    EXPECT_NE(one.out.find("\"error\": \"Importa un archivo WAV PCM o float; no MP3."),
              std::string::npos)
        << one.out;
    EXPECT_NE(one.out.find("\"exitStatus\": 1"), std::string::npos);
    EXPECT_EQ(runToolApart("analyze " + mixes + " --jobs 1").out,
              runToolApart("analyze " + mixes + " --jobs 3").out);

    // Files named one by one are checked the same way, in the order given.
    const ToolResult named =
        runToolApart("analyze " + path("mixes/loud.wav") + " " + path("mixes/good.wav"));
    EXPECT_EQ(named.status, 3);
    EXPECT_EQ(named.out.find(path("mixes/loud.wav")), 0u) << named.out;
}

TEST_F(MixCheck, ProgressOnATerminalOnly)
{
    if (std::system("script -qec true /dev/null >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no script(1) to give the tool a terminal";
    // stdout goes to a file; stderr stays on the terminal that script(1) provides.
    const std::string out = path("lines.txt");
    const ToolResult r = runShell("script -qec \"" + std::string(VELMORA_TOOL) + " analyze " +
                                  path("mixes") + " >" + out + "\" /dev/null");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("100%"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[####"), std::string::npos) << r.out;
    EXPECT_EQ(fileBytes(out).find('['), std::string::npos) << "no bar among the records";

    // One file: a bar only when it lasts over 30 s, and only for the whole-file analysis.
    writeSamples("long.wav", 16000, 1, std::vector<float>(31 * 16000, 0.0f));
    struct Case
    {
        std::string args;
        bool bar;
    };
    for (const Case& c : {Case{"analyze " + path("long.wav"), true},
                          Case{"compare " + path("long.wav") + " " + path("long.wav"), true},
                          Case{"analyze " + path("mixes/good.wav"), false}})
    {
        const ToolResult single = runShell("script -qec \"" + std::string(VELMORA_TOOL) + " " +
                                           c.args + " >" + out + "\" /dev/null");
        EXPECT_EQ(single.status, 0) << c.args << ": " << single.out;
        EXPECT_EQ(single.out.find("[####") != std::string::npos, c.bar)
            << c.args << ": " << single.out;
    }
}

TEST_F(MixCheck, SingleFileOptionsAreRefusedOverManyFiles)
{
    for (const char* option : {"--live", "--from 1", "--block 64", "--reference x.wav"})
    {
        const ToolResult r = runTool("analyze " + path("mixes") + " " + option);
        EXPECT_EQ(r.status, 2) << option;
        EXPECT_NE(r.out.find("applies to one file"), std::string::npos) << r.out;
    }
    ASSERT_EQ(mkdir(path("empty").c_str(), 0755), 0);
    const ToolResult empty = runTool("analyze " + path("empty"));
    EXPECT_EQ(empty.status, 1) << empty.out;
    EXPECT_NE(empty.out.find("no WAV file found"), std::string::npos) << empty.out;
}

} // namespace
} // namespace velmora::test
