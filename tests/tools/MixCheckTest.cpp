// velmora demo, velmora compare and analyze over many files, run as a user runs them: the demo
// end to end, comparisons whose answers are known, and a mix check over a folder of good, silent,
// loud and unreadable files.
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

TEST_F(ToolFiles, DemoShowsTheProductAtWorkAndFixesThePeaks)
{
    // Run as the README runs it: from a folder, into the default ./velmora-demo.
    const ToolResult r = runShell("cd '" + dir + "' && " + VELMORA_TOOL + " demo 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string out = dir + "/velmora-demo/";
    for (const char* name : {"before.wav", "after.wav", "report.json"})
        EXPECT_FALSE(fileBytes(out + name).empty()) << name;
    EXPECT_TRUE(isPng(out + "editor-before.png"));
    EXPECT_TRUE(isPng(out + "editor-after.png"));
    EXPECT_EQ(names(out).size(), 5u) << "no temporary file may stay behind";
    EXPECT_NE(r.out.find("velmora-demo/report.json"), std::string::npos)
        << "says where the files are";

    const ReferenceTrack before = readReferenceWav(out + "before.wav");
    const ReferenceTrack after = readReferenceWav(out + "after.wav");
    EXPECT_EQ(before.sampleRate, 48000u);
    EXPECT_EQ(before.channels, 2u);
    EXPECT_EQ(before.frames(), size_t(14 * 48000));
    EXPECT_EQ(after.frames(), before.frames());

    // The synthesised defects, found by the plug-in's live analysis and listed in the report.
    const std::string report = fileBytes(out + "report.json");
    const std::string found = section(report, "\"before\": {", "\"applied\"");
    for (const char* title : {"LOW END", "RESONANCIAS", "PICOS"})
        EXPECT_NE(found.find("\"title\": \"" + std::string(title) + "\""), std::string::npos)
            << title << "\n"
            << found;
    const double synthesisedHz = jsonNumber(report, "resonanceHz");
    const double foundHz = jsonNumber(found, "resonanceHz");
    EXPECT_NEAR(foundHz / synthesisedHz, 1.0, 0.1) << foundHz << " Hz for " << synthesisedHz;
    EXPECT_GT(jsonNumber(found, "samplePeakDbfs"), 0.0);
    // "AUTO-FIX" took the one preselected proposal, and fusion its five values.
    const std::string applied = section(report, "\"applied\"", "\"settings\"");
    for (const char* symbol : {"output", "presence", "ess", "glue", "depth", "width"})
        EXPECT_NE(applied.find("\"symbol\": \"" + std::string(symbol) + "\""), std::string::npos)
            << symbol << "\n"
            << applied;

    // After the fix the peaks are below the rule's threshold, and the report's text and the
    // file agree: the live analysis of after.wav and its samples.
    const std::string afterPart = section(report, "\"after\": {", "\"comparison\"");
    EXPECT_LT(jsonNumber(afterPart, "samplePeakDbfs"), -0.1) << afterPart;
    EXPECT_EQ(afterPart.find("\"title\": \"PICOS\""), std::string::npos) << afterPart;
    float peak = 0.0f;
    for (const float s : after.samples)
        peak = std::max(peak, std::fabs(s));
    EXPECT_LT(20.0 * std::log10(peak), -0.1);
    EXPECT_NE(afterPart.find("\"referenceStatus\": 2"), std::string::npos)
        << "the original is the reference in the after picture";

    // Deterministic: a second run writes the same audio.
    const ToolResult again = runTool("demo " + dir + "/again");
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(fileBytes(dir + "/again/before.wav"), fileBytes(out + "before.wav"));
    EXPECT_EQ(fileBytes(dir + "/again/after.wav"), fileBytes(out + "after.wav"));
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
        EXPECT_EQ(single.out.find("[####") != std::string::npos, c.bar) << c.args << ": " << single.out;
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
