// velmora process and velmora analyze (live analysis, reference, findings and proposals), run
// as a user runs them.
#include "ReferenceWav.hpp"
#include "RunTool.hpp"
#include "ToolFixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::test
{
namespace
{

// Runs the process and analyze commands on generated WAV files and judges them by exit status,
// printed text and the files left in the scratch folder. The process tests cover layout, block
// size and refusals; the analyze tests compare live with direct analysis and add a reference. The
// last test joins the two commands: it analyzes a mix, then applies to the same file what the
// diagnosis offered. Several checks depend on the levels and lengths that writeMix is given, so
// changing that signal can change the findings.
TEST_F(ToolFiles, ProcessRendersEveryFrameInTheInputsLayout)
{
    struct Case
    {
        const char* name;
        uint32_t rate;
        uint32_t channels;
    };
    for (const Case c : {Case{"stereo 48k", 48000, 2}, Case{"mono 44.1k", 44100, 1}})
    {
        SCOPED_TRACE(c.name);
        // Both passes reuse the same two names, so the folder holds two files after each pass and
        // the count below stays valid.
        const std::string in = writeMix("in.wav", 2.5, c.rate, c.channels);
        const std::string out = dir + "/out.wav";
        const ToolResult r =
            runTool("process " + in + " " + out + " --program DRUMS --set glue=50");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("in_peak"), std::string::npos);
        const ReferenceTrack rendered = readReferenceWav(out);
        EXPECT_EQ(rendered.sampleRate, c.rate);
        EXPECT_EQ(rendered.channels, c.channels);
        // The length must match to the frame: 2.5 s is 120000 frames at 48000 Hz and 110250 at
        // 44100 Hz.
        EXPECT_EQ(rendered.frames(), static_cast<size_t>(2.5 * c.rate));
        EXPECT_EQ(fileCount(), 2u) << "no temporary file may stay behind";
    }
}

TEST_F(ToolFiles, ProcessOutputDoesNotDependOnTheBlockSize)
{
    // Neither block size divides the 48000 frames: 7 leaves 1 over and 4096 leaves 2944, so a
    // short last block is covered as well.
    const std::string in = writeMix("in.wav", 1.0, 48000, 2);
    ASSERT_EQ(runTool("process " + in + " " + dir + "/a.wav --block 7 --set depth=40 --set glue=60")
                  .status,
              0);
    ASSERT_EQ(
        runTool("process " + in + " " + dir + "/b.wav --block 4096 --set depth=40 --set glue=60")
            .status,
        0);
    // Compared sample for sample without tolerance; even a rounding difference that depends on the
    // block size fails.
    EXPECT_EQ(readReferenceWav(dir + "/a.wav").samples, readReferenceWav(dir + "/b.wav").samples);
}

TEST_F(ToolFiles, ProcessRefusalsLeaveNoOutput)
{
    const std::string in = writeMix("in.wav", 1.0, 48000, 2);
    FILE* junk = std::fopen((dir + "/junk.wav").c_str(), "wb");
    std::fputs("ID3 this is not a wav file at all, but long enough to be read as one", junk);
    std::fclose(junk);
    struct Case
    {
        std::string args;
        // 1 is for a file that cannot be read or created, 2 for a command line that is wrong in
        // itself.
        int status;
        const char* says;
    };
    // No row passes --lang, so the texts about unreadable WAV files are expected in the plug-in's
    // Spanish. in_peak exists but is not an input, and gets the same refusal as an unknown symbol.
    const Case cases[] = {
        {"process " + dir + "/junk.wav " + dir + "/out.wav", 1,
         "Importa un archivo WAV PCM o float; no MP3."},
        {"process " + dir + "/missing.wav " + dir + "/out.wav", 1, "No se pudo abrir el WAV."},
        {"process " + in + " " + dir + "/no/such/dir/out.wav", 1, "cannot create"},
        {"process " + in + " " + dir + "/out.wav --set nosuch=1", 2, "--set needs symbol=value"},
        {"process " + in + " " + dir + "/out.wav --set in_peak=1", 2, "--set needs symbol=value"},
        {"process " + in + " " + dir + "/out.wav --set glue=loud", 2, "needs a number"},
        {"process " + in + " " + dir + "/out.wav --program NOPE", 2, "unknown program"},
        {"process " + in + " " + dir + "/out.wav --block 0", 2, "--block"},
        {"process " + in + " " + dir + "/out.wav --auto-fix --apply PICOS", 2, "exclude"},
        {"process " + in, 2, "needs IN.wav and OUT.wav"},
    };
    for (const Case& c : cases)
    {
        const ToolResult r = runTool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
        // The two files are in.wav and junk.wav. The folder is not emptied between rows, so one
        // stray output also fails the rows after it.
        EXPECT_EQ(fileCount(), 2u) << c.args;
    }
}

TEST_F(ToolFiles, LiveAnalysisEqualsTheDirectAnalysisOfTheSameTwelveSeconds)
{
    for (const uint32_t rate : {48000u, 44100u})
    {
        SCOPED_TRACE(rate);
        // Longer than the 12 seconds analyzed, so the live run has to stop by itself. Blocks of
        // 333 do not fit evenly: 576000 frames leave 243 and 529200 leave 63, so the end falls
        // inside a block at both rates.
        const std::string in = writeMix("mix.wav", 14.0, rate, 2);
        const ToolResult live = runTool("analyze " + in + " --live --block 333 --json");
        const ToolResult direct = runTool("analyze " + in + " --seconds 12 --json");
        ASSERT_EQ(live.status, 0) << live.out;
        ASSERT_EQ(direct.status, 0) << direct.out;
        // snapshotPart returns an empty string when a field is missing, and two empty strings
        // would pass the comparison below.
        EXPECT_FALSE(snapshotPart(live.out).empty());
        EXPECT_EQ(snapshotPart(live.out), snapshotPart(direct.out));
        // The comma belongs to the match: without it 12.5 would pass too.
        EXPECT_NE(live.out.find("\"seconds\": 12,"), std::string::npos);
        EXPECT_NE(live.out.find("\"lostFrames\": 0"), std::string::npos);
    }
}

TEST_F(ToolFiles, LiveAnalysisWithAReferenceAndARole)
{
    const std::string in = writeMix("mix.wav", 3.0, 48000, 2);
    // Its rate differs from the mix's, so the 44100 expected below points to the reference.
    const std::string ref = writeMix("ref.wav", 8.0, 44100, 2);
    const ToolResult r =
        runTool("analyze " + in + " --live --reference " + ref + " --role 1 --json");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"referenceStatus\": 2"), std::string::npos);
    EXPECT_NE(r.out.find("\"sampleRate\": 44100"), std::string::npos);
    EXPECT_NE(r.out.find("\"seconds\": 3,"), std::string::npos); // the whole short file
    EXPECT_NE(r.out.find("\"role\": 1"), std::string::npos);
}

TEST_F(ToolFiles, FindingsProposalsAndTheirApplication)
{
    const std::string in = writeMix("mix.wav", 12.0, 48000, 2);
    const ToolResult analysis = runTool("analyze " + in + " --json");
    ASSERT_EQ(analysis.status, 0) << analysis.out;
    // The loud 110 Hz tone makes the low end dominate: a finding to check by ear, a proposal
    // that is offered but not preselected.
    EXPECT_NE(analysis.out.find("\"title\": \"LOW END\""), std::string::npos) << analysis.out;
    EXPECT_NE(analysis.out.find("\"tag\": \"OIR\""), std::string::npos);
    // The searches for "preselected" and "low" start here, so that an earlier proposal's fields
    // cannot satisfy them.
    const size_t lowEnd = analysis.out.find("\"LOW END\": {");
    ASSERT_NE(lowEnd, std::string::npos);
    EXPECT_NE(analysis.out.find("\"preselected\": false", lowEnd), std::string::npos);
    EXPECT_NE(analysis.out.find("\"low\": 45", lowEnd), std::string::npos);

    // The inner quotes keep the two words of the title together as one argument.
    const ToolResult applied =
        runTool("process " + in + " " + dir + "/out.wav --apply \"LOW END\" --json");
    ASSERT_EQ(applied.status, 0) << applied.out;
    EXPECT_NE(applied.out.find("\"symbol\": \"low\""), std::string::npos) << applied.out;

    // Auto-fix takes only what is certain; this mix offers nothing certain.
    const ToolResult autoFix = runTool("process " + in + " " + dir + "/out.wav --auto-fix");
    ASSERT_EQ(autoFix.status, 0) << autoFix.out;
    EXPECT_NE(autoFix.out.find("auto-fix changed:\n  nothing"), std::string::npos) << autoFix.out;

    // Titles match in any case; a wrong one is told which the diagnosis offers.
    const ToolResult anyCase =
        runTool("process " + in + " " + dir + "/out.wav --apply 'low End' --json");
    ASSERT_EQ(anyCase.status, 0) << anyCase.out;
    EXPECT_NE(anyCase.out.find("\"symbol\": \"low\""), std::string::npos) << anyCase.out;
    const ToolResult wrong = runTool("process " + in + " " + dir + "/out.wav --apply PICOS");
    // The mix peaks at no more than 0.3 + 0.1 + 0.05 = 0.45, about -7 dB, so a peak proposal is
    // not among those offered. A title that is valid for another file is still bad use here.
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.out.find(
                  "'PICOS' is not a proposal of this diagnosis (it offers: LOW END, RESONANCIAS)"),
              std::string::npos)
        << wrong.out;
}

} // namespace
} // namespace velmora::test
