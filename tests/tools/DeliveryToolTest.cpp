// Delivery checks in the command-line host: the "loudness" object of analyze and compare, the
// verdicts of --target, --max-true-peak and --max-range, and the exit statuses they give beside
// the others.
#include "RunTool.hpp"
#include "ToolFixture.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace velmora::test
{
namespace
{

// The order matters as well as the names: the analyze test compares this list as a whole with the
// keys read from the output, so a key added, dropped or moved fails it. The compare test checks
// only the count, as a literal 8.
constexpr const char* kLoudnessKeys[] = {
    "integratedLufs", "loudnessRangeLu", "shortTermMaxLufs", "momentaryMaxLufs", "truePeakDbtp",
    "samplePeakDbfs", "plrDb",           "seconds"};

// The text of the JSON object under `key`, from its '{' to the matching '}' (no nesting).
std::string object(const std::string& json, const std::string& key, size_t from = 0)
{
    // The pattern fixes the printed spelling, one space between colon and brace, so the same key
    // holding a plain number is passed over. A missing key gives "", and so does a `from` of npos,
    // because find then starts past the end of the text.
    const size_t at = json.find("\"" + key + "\": {", from);
    if (at == std::string::npos)
        return "";
    const size_t open = json.find('{', at);
    // The first '}' ends the object, so an object nested inside would cut the text short.
    return json.substr(open, json.find('}', open) - open + 1);
}

// The keys of a flat JSON object, in order.
std::vector<std::string> keysOf(const std::string& flat)
{
    std::vector<std::string> keys;
    for (size_t at = flat.find('"'); at != std::string::npos;)
    {
        const size_t end = flat.find('"', at + 1);
        keys.push_back(flat.substr(at + 1, end - at - 1));
        const size_t line = flat.find('\n', end);
        // Going on to the next line before looking for a quote skips any string value beside the
        // key just read. This relies on the tool printing one key per line. After the last entry
        // either no newline or no quote is left, and npos ends the loop.
        at = line == std::string::npos ? line : flat.find('"', line);
    }
    return keys;
}

class Delivery : public ToolFiles
{
protected:
    // A 1 kHz stereo sine 0.1 in amplitude: -20 LUFS, -20 dBTP, no range.
    std::string writeQuietTone(const std::string& name)
    {
        // The peak is 20*log10(0.1) = -20 dB. A sine's mean power lies 3 dB below its peak and two
        // equal channels add 3 dB back, so loudness comes to the same number. The expected gains
        // and verdicts below are worked out from these two figures.
        return writeTone(name, 48000, {{8.0, 0.1f}}, 1000.0);
    }
};

TEST_F(Delivery, AnalyzeJsonCarriesTheLoudnessObject)
{
    // The two halves peak at about -26 dB and -6 dB. That gives the range of about 20 LU, while
    // the momentary maximum and the true peak come from the loud half alone.
    const std::string file = writeTone("steps.wav", 44100, {{6.0, 0.05f}, {6.0, 0.5f}}, 1000.0);
    const ToolResult r = runToolApart("analyze " + file + " --json");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string loudness = object(r.out, "loudness");
    EXPECT_EQ(keysOf(loudness),
              std::vector<std::string>(std::begin(kLoudnessKeys), std::end(kLoudnessKeys)))
        << loudness;
    // Integrated loudness and the sample peak are the snapshot's own, to the printed digit.
    EXPECT_EQ(jsonNumber(loudness, "integratedLufs"), jsonNumber(r.out, "integratedLufs"));
    EXPECT_EQ(jsonNumber(loudness, "samplePeakDbfs"), jsonNumber(r.out, "samplePeakDbfs"));
    EXPECT_NEAR(jsonNumber(loudness, "loudnessRangeLu"), 20.0, 1.0);
    EXPECT_NEAR(jsonNumber(loudness, "momentaryMaxLufs"), -6.0, 0.1);
    EXPECT_NEAR(jsonNumber(loudness, "truePeakDbtp"), -6.0, 0.2);
    EXPECT_NEAR(jsonNumber(loudness, "plrDb"),
                jsonNumber(loudness, "truePeakDbtp") - jsonNumber(loudness, "integratedLufs"),
                1e-5);
    EXPECT_EQ(r.out.find("\"requirements\""), std::string::npos) << "no requirement given";

    // --from and --seconds bound the measurement: the loud half alone has no range.
    const ToolResult half = runTool("analyze " + file + " --json --from 6 --seconds 5");
    ASSERT_EQ(half.status, 0) << half.out;
    const std::string part = object(half.out, "loudness");
    EXPECT_EQ(jsonNumber(part, "seconds"), 5.0);
    EXPECT_NEAR(jsonNumber(part, "integratedLufs"), -6.0, 0.1);
    EXPECT_LT(jsonNumber(part, "loudnessRangeLu"), 0.1);

    // The text report says the same.
    const ToolResult text = runTool("analyze " + file);
    EXPECT_NE(text.out.find("delivery     over 12.000 s: integrated"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("true peak "), std::string::npos) << text.out;
}

TEST_F(Delivery, TargetsGiveAVerdictPerRequirement)
{
    const std::string file = writeQuietTone("quiet.wav");
    struct Case
    {
        const char* name;
        std::string options;
        int status;
        std::vector<std::string> lines; // in the text report, in order
    };
    // The gain is target minus integrated loudness, and the same gain moves the true peak. For
    // -14/-1 it is -14 - (-20) = +6 dB, so the peak lands at -14 dBTP, under the ceiling; the
    // status is still 4 because the loudness itself misses. For -5/-8 it is +15 dB and the peak of
    // -5 passes -8, so both miss. Without a ceiling no line about the peak after normalising is
    // expected.
    const Case cases[] = {
        {"at the target",
         "--target -20/-1",
         0,
         {"target -20.0 LUFS (+-1 LU): met, integrated -20.0 LUFS; would be left as it is; "
          "true peak after: -20.0 dBTP",
          "true peak after normalising at most -1.0 dBTP: met; would be left as it is; true "
          "peak after: -20.0 dBTP"}},
        {"turned up within the ceiling",
         "--target -14/-1",
         4,
         {"target -14.0 LUFS (+-1 LU): MISSED, integrated -20.0 LUFS; would be turned up 6.0 "
          "dB; true peak after: -14.0 dBTP",
          "true peak after normalising at most -1.0 dBTP: met"}},
        {"turned up past the ceiling",
         "--target=-5/-8",
         4,
         {"would be turned up 15.0 dB; true peak after: -5.0 dBTP",
          "true peak after normalising at most -8.0 dBTP: MISSED"}},
        {"turned down, no ceiling",
         "--target -24",
         4,
         {"target -24.0 LUFS (+-1 LU): MISSED, integrated -20.0 LUFS; would be turned down "
          "4.0 dB; true peak after: -24.0 dBTP"}},
        {"true peak as it stands",
         "--max-true-peak -21",
         4,
         {"true peak at most -21.0 dBTP: MISSED, true peak -20.0 dBTP"}},
        {"range",
         "--max-range 0.5 --max-true-peak -1",
         0,
         {"true peak at most -1.0 dBTP: met", "loudness range at most 0.5 LU: met, range 0.0 LU"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ToolResult text = runTool("analyze " + file + " " + c.options);
        EXPECT_EQ(text.status, c.status) << text.out;
        size_t at = text.out.find("requirements\n");
        ASSERT_NE(at, std::string::npos) << text.out;
        for (const std::string& line : c.lines)
        {
            // Each search starts where the previous line was found, which is what checks the
            // order. After one miss `at` is npos, so the lines after it fail too.
            at = text.out.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << "\n" << text.out;
        }
        const ToolResult json = runTool("analyze " + file + " --json " + c.options);
        EXPECT_EQ(json.status, c.status) << json.out;
        EXPECT_NE(json.out.find(std::string("\"requirementsMet\": ") +
                                (c.status == 0 ? "true" : "false")),
                  std::string::npos)
            << json.out;
    }

    // The normaliser's figures in the JSON, at full precision.
    const ToolResult json = runTool("analyze " + file + " --json --target -14/-1");
    // Reading from this offset takes the figures from the loudness requirement onwards, not from
    // an earlier part of the report.
    const size_t target = json.out.find("\"requirement\": \"loudness\"");
    ASSERT_NE(target, std::string::npos) << json.out;
    EXPECT_NEAR(jsonNumber(json.out, "gainDb", target), 6.0, 0.05);
    EXPECT_NEAR(jsonNumber(json.out, "truePeakAfterDbtp", target), -14.0, 0.1);
}

TEST_F(Delivery, BadValuesAreBadUse)
{
    const std::string file = writeQuietTone("quiet.wav");
    // The file itself is readable, so status 2 can come only from the option. The values cover
    // text that is no number, an empty half on either side of the slash, numbers out of range, a
    // third part, a missing value and an unfinished exponent.
    for (const char* options :
         {"--target loud", "--target -14/", "--target /-1", "--target 3", "--target -80",
          "--target -14/-1/0", "--target -14/+30", "--max-true-peak", "--max-true-peak x",
          "--max-range -1", "--max-range 1e"})
    {
        const ToolResult r = runTool("analyze " + file + " " + options);
        EXPECT_EQ(r.status, 2) << options << "\n" << r.out;
    }
}

TEST_F(Delivery, OverManyFilesAMissedRequirementIsStatusFourAndAnUnreadableFileStillWins)
{
    // The folder has to exist before the tones are written into it.
    ASSERT_EQ(mkdir(path("mixes").c_str(), 0755), 0);
    writeQuietTone("mixes/quiet.wav");
    // Over full scale: a High-confidence finding ("PICOS").
    writeTone("mixes/loud.wav", 48000, {{7.0, 1.2f}}, 1000.0);
    struct Case
    {
        const char* name;
        std::string options;
        bool corrupt;
        int status;
    };
    // The order of precedence is 1, then 4, then 3. The loud file peaks near 20*log10(1.2) = +1.6
    // dB, so a limit of 3 is met and only its finding counts, whereas a target of -20 is met by
    // the quiet file and missed by the loud one. The corrupt file stays in the folder once
    // written, so its case must come last.
    const Case cases[] = {
        {"a finding alone", "", false, 3},
        {"every requirement met", "--max-true-peak 3", false, 3},
        {"a missed requirement wins over a finding", "--target -20/-1", false, 4},
        {"an unreadable file wins over both", "--target -20/-1", true, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.corrupt)
            writeBytes("mixes/corrupt.wav", "ID3 this is not a wav file at all, but long enough");
        const ToolResult r = runToolApart("analyze " + path("mixes") + " " + c.options);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // Each record's line carries integrated loudness, range and true peak.
        EXPECT_TRUE(std::regex_search(
            r.out, std::regex(R"(quiet\.wav +8\.000 s  LUFS-I  -(19\.9\d|20\.0\d)  LRA  0\.00 LU  )"
                              R"(TP +-(19\.9\d|20\.0\d) dBTP  peak)")))
            << r.out;
        // The summary on stderr is expected whenever a requirement was given, even if every file
        // meets it, so this follows the options and not the status.
        const bool checked = !c.options.empty();
        // The target line belongs to --target alone; the case with only --max-true-peak must not
        // print it.
        EXPECT_EQ(r.out.find("    target -20.0 LUFS (+-1 LU): met") != std::string::npos,
                  c.options.find("--target") != std::string::npos)
            << r.out;
        EXPECT_EQ(r.err.find("missing a requirement") != std::string::npos, checked) << r.err;

        const ToolResult json = runToolApart("analyze " + path("mixes") + " --json " + c.options);
        EXPECT_EQ(json.status, c.status);
        EXPECT_NE(json.out.find("\"exitStatus\": " + std::to_string(c.status)), std::string::npos)
            << json.out;
        // Every record read carries the loudness object.
        size_t records = 0;
        for (size_t at = json.out.find("\"loudness\": {"); at != std::string::npos;
             at = json.out.find("\"loudness\": {", at + 1))
            ++records;
        // The count stays at two in the last case as well, because the unreadable file has no
        // measurement to report.
        EXPECT_EQ(records, 2u) << json.out;
    }
}

TEST_F(Delivery, CompareShowsBothFilesFigures)
{
    const std::string a = writeTone("a.wav", 48000, {{8.0, 0.2f}}, 1000.0);
    const std::string b = writeTone("b.wav", 48000, {{8.0, 0.1f}}, 1000.0);
    const ToolResult r = runTool("compare " + a + " " + b + " --json");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string la = object(r.out, "loudness");
    // A's object comes first in the output, so B's is found by starting the search at the "b" key.
    const std::string lb = object(r.out, "loudness", r.out.find("\"b\": {"));
    EXPECT_EQ(keysOf(la).size(), 8u) << la;
    // Twice the amplitude is 20*log10(2) = 6.02 dB. The differences below are B minus A, hence the
    // opposite sign there. The peak-to-loudness figure does not change, since a plain gain moves
    // both of its terms alike.
    EXPECT_NEAR(jsonNumber(la, "integratedLufs") - jsonNumber(lb, "integratedLufs"), 6.02, 0.01);
    const std::string differences = object(r.out, "loudnessDifferences");
    EXPECT_NEAR(jsonNumber(differences, "truePeakDbtp"), -6.02, 0.01);
    EXPECT_NEAR(jsonNumber(differences, "plrDb"), 0.0, 0.01);

    const ToolResult text = runTool("compare " + a + " " + b);
    EXPECT_NE(text.out.find("true peak"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("-6.02 LU"), std::string::npos) << text.out;
}

} // namespace
} // namespace velmora::test
