// What velmora process and velmora analyze tell the user: the settings and whole-file peaks of
// a render, the reference's status, refused files, English texts, bands that cannot be
// measured, where the analysis starts, the output's sample format, and files of any length.
#include "AnalysisSnapshot.hpp"
#include "Constants.hpp"
#include "Parameters.hpp"
#include "ReferenceWav.hpp"
#include "RunTool.hpp"
#include "ToolFixture.hpp"
#include "Version.hpp"
#include "WavCases.hpp"
#include "WavStream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>

namespace velmora::test
{
namespace
{

// The search resumes one character after each match, so overlapping matches count as well: "aa" is
// found twice in "aaa".
size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_F(ToolFiles, ProcessReportsItsSettingsAndTheWholeFilesPeaks)
{
    // One loud sample in the first block, then two quiet seconds: the last block's meters know
    // nothing of the peak.
    std::vector<float> samples(2 * 96000);
    // The samples are interleaved, so each step of two fills the left and right values of one
    // frame with the same number.
    for (size_t i = 0; i < samples.size(); i += 2)
        samples[i] = samples[i + 1] = 0.01f * float(std::sin(0.05 * double(i)));
    // Index 200 is the left value of frame 100, about 2 ms into the file. Its level of 0.5 is
    // -6.02 dBFS, while the sine around it peaks at -40 dBFS.
    samples[200] = 0.5f;
    const std::string in = writeSamples("peak.wav", 48000, 2, samples);
    const std::string out = path("out.wav");

    // The two streams are kept apart so that the JSON can be checked on its own and standard error
    // can be required to be empty.
    const ToolResult json = runToolApart("process " + in + " " + out + " --json --set width=80");
    ASSERT_EQ(json.status, 0) << json.out << json.err;
    EXPECT_FLOAT_EQ(float(jsonNumber(json.out, "inputPeakDbfs")), dbOf(0.5f));
    EXPECT_LT(jsonNumber(json.out, "in_peak"), -30.0) << "the meters are the last block's";
    const ReferenceTrack rendered = readReferenceWav(out);
    float outputPeak = 0.0f;
    // The peak is measured again from the written file, over both channels, so the reported figure
    // is held against what the user really gets.
    for (const float v : rendered.samples)
        outputPeak = std::max(outputPeak, std::fabs(v));
    EXPECT_FLOAT_EQ(float(jsonNumber(json.out, "outputPeakDbfs")), dbOf(outputPeak));
    EXPECT_NE(json.out.find("\"outputAboveFullScale\": false"), std::string::npos);
    // Settings and changes are there without --auto-fix or --apply too.
    EXPECT_NE(json.out.find("\"changes\": []"), std::string::npos) << json.out;
    // The position is passed to the lookups below so that they start at the settings object; a
    // symbol may also occur earlier in the report.
    const size_t settings = json.out.find("\"settings\": {");
    ASSERT_NE(settings, std::string::npos);
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        EXPECT_FALSE(std::isnan(jsonNumber(json.out, kParameters[i].symbol, settings)))
            << kParameters[i].symbol;
    EXPECT_EQ(jsonNumber(json.out, "width", settings), 80.0);
    EXPECT_NE(json.out.find("\"version\": \"" + std::string(kVersionText) + "\""),
              std::string::npos);
    EXPECT_EQ(json.err, "");

    // The same render again without --json, to hold the readable report to the same facts.
    const ToolResult text = runTool("process " + in + " " + out + " --set width=80");
    ASSERT_EQ(text.status, 0) << text.out;
    EXPECT_NE(text.out.find("sample peaks of the whole file: input -6.02 dBFS"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  width      80 %"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("--set"), std::string::npos);
    // The line break, the indent and the space after the symbol tie the match to a whole name at
    // the start of a row, so a longer name beginning the same way does not count.
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        EXPECT_NE(text.out.find(std::string("\n  ") + kParameters[i].symbol + " "),
                  std::string::npos)
            << kParameters[i].symbol;
}

TEST_F(ToolFiles, ProcessWarnsWhenTheOutputGoesAboveFullScale)
{
    // The pair is a duration in seconds and an amplitude: 2 s at 0.9, which is -0.92 dBFS.
    const std::string in = writeTone("tone.wav", 48000, {{2.0, 0.9f}});
    const std::string out = path("out.wav");
    struct Case
    {
        const char* options;
        bool above;
        const char* warning; // on stderr, or "" for none
    };
    // Adding 6 dB to -0.92 dBFS gives the +5.08 dBFS of the warning. The flag is expected to be
    // true for s16 as well, although a 16-bit file cannot hold a value above full scale, so it
    // must describe the render before clipping.
    const Case cases[] = {
        {"", false, ""},
        {"--set output=6 --set match=0", true, "warning: the output peaks at +5.08 dBFS"},
        {"--set output=6 --set match=0 --format s16", true, "sample(s) clipped to the 16-bit PCM"},
        {"--set output=-6", false, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.options);
        const ToolResult r = runToolApart("process " + in + " " + out + " --json " + c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(
            r.out.find(std::string("\"outputAboveFullScale\": ") + (c.above ? "true" : "false")),
            std::string::npos);
        // An empty text stands for silence: standard error must then be empty, not merely free of
        // one particular warning.
        if (c.warning[0] == '\0')
        {
            EXPECT_EQ(r.err, "");
        }
        else
        {
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        }
    }
}

TEST_F(ToolFiles, AnalyzeShowsTheReferenceStatusAsTheEditorWordsIt)
{
    // The mix runs at 48000 Hz. The references differ from one another in one respect each: the
    // same rate, another rate, or 3 s of audio where 6 s are needed.
    const std::string mix = writeMix("mix.wav", 3.0, 48000, 2);
    writeMix("same-rate.wav", 8.0, 48000, 2);
    writeMix("other-rate.wav", 8.0, 44100, 2);
    writeMix("short.wav", 3.0, 48000, 2);
    // At 62 bytes the text is longer than the 44 of the smallest WAV file, so it is refused for
    // its signature and not for its size.
    writeBytes("text.wav", "this is not a WAV file but it is long enough to be read as one");
    mkdir(path("folder.wav").c_str(), 0755);
    struct Case
    {
        const char* reference;
        const char* options;
        int status;
        // Each of these parts must occur in the output, in any order.
        std::vector<const char*> says;
    };
    // Status 2 covers both a matching and a differing sample rate, so those rows are told apart by
    // their texts. Only status 4, a failed import, makes the command exit with 1; a reference that
    // is too short still lets the analysis succeed.
    const Case cases[] = {
        {"missing.wav",
         "",
         1,
         {"reference status 4 (failed", "\"Referencia: WAV no admitido / no encontrado.\"",
          "No se pudo abrir el WAV. Localiza el archivo de nuevo. (" /* path follows */,
          "missing.wav: No such file or directory)", "velmora analyze: the reference was refused"}},
        {"text.wav",
         "",
         1,
         {"reference status 4", "Importa un archivo WAV PCM o float; no MP3.",
          "not a RIFF/WAVE file: it starts with \"this\""}},
        {"folder.wav", "", 1, {"reference status 4", "is a directory, not a file"}},
        {"missing.wav",
         "--lang en",
         1,
         {"reference status 4", "\"Reference: WAV not supported / not found.\""}},
        {"same-rate.wav",
         "",
         0,
         {"reference status 2 (ready)", "\"Referencia lista: espectro a igual RMS.\""}},
        {"other-rate.wav",
         "",
         0,
         {"reference status 2 (ready, but at another sample rate",
          "\"Referencia lista. Usa el mismo sample rate.\"", "at 44100 Hz"}},
        {"short.wav",
         "",
         0,
         {"reference status 3 (imported, but it holds less than 6 s",
          "\"Referencia: necesita al menos 6 s con audio.\""}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.reference) + " " + c.options);
        const std::string args =
            "analyze " + mix + " --live --reference " + path(c.reference) + " " + c.options;
        const ToolResult text = runTool(args);
        EXPECT_EQ(text.status, c.status) << text.out;
        for (const char* part : c.says)
            EXPECT_NE(text.out.find(part), std::string::npos) << part << "\n" << text.out;

        const ToolResult json = runToolApart(args + " --json");
        EXPECT_EQ(json.status, c.status) << json.err;
        const bool failed = c.status != 0;
        // The error and the figures exclude each other: a refused reference has referenceError and
        // no reference object, an imported one the reverse.
        EXPECT_EQ(json.out.find("\"referenceError\"") != std::string::npos, failed) << json.out;
        // A failed import measured nothing, so no figures are shown for it.
        EXPECT_EQ(json.out.find("\"reference\": {") != std::string::npos, !failed) << json.out;
    }
}

TEST_F(ToolFiles, RefusedFilesNameTheFileAndTheReason)
{
    mkdir(path("folder.wav").c_str(), 0755);
    // Opening a FIFO for reading blocks until a writer comes, and none does here. The tool has to
    // recognise it first, and the time limit on the command below catches a tool that hangs.
    mkfifo(path("fifo.wav").c_str(), 0644);
    writeBytes("text.wav", "hello, this is a text file and no audio at all, long enough");
    writeBytes("tiny.wav", "RIFF1234");
    const std::string stereo48 = fmt(1, 2, 48000, 16);
    // The data header is written by hand so that it can promise more than follows: 100 stereo
    // frames of 16 bits are 400 bytes, not 96000. It starts at byte 36, after 12 bytes of RIFF
    // header and 24 of format chunk.
    writeBytes("truncated.wav", riff(stereo48) + "data" + u32(96000) + pcm16Frames(100, 2));
    // 28800 bytes are 4800 frames of three 2-byte samples, or 0.1 s. The length is thus just
    // enough, and the channel count is what gets the file refused.
    writeBytes("three.wav", riff(fmt(1, 3, 48000, 16) + chunk("data", std::string(28800, '\0'))));
    // Again 4800 frames, so the length is accepted and the sample width is at fault. In unsigned
    // 8-bit PCM, 0x80 is silence.
    writeBytes("eight.wav", riff(fmt(1, 1, 48000, 8) + chunk("data", std::string(4800, '\x80'))));
    // 2400 frames at 48000 Hz are 0.05 s, half of the required minimum.
    writeBytes("brief.wav", riff(stereo48 + chunk("data", pcm16Frames(2400, 2))));
    std::vector<float> bad(2 * 48000, 0.1f);
    // This is the right channel of frame 36000, and 36000 / 48000 gives the 0.750 s in the
    // expected reason.
    bad[2 * 36000 + 1] = std::nanf("");
    writeSamples("nan.wav", 48000, 2, bad);

    // message is the constant text for the kind of failure, and reason is the detail the tool adds
    // in brackets after the path.
    struct Case
    {
        const char* file;
        const char* message;
        const char* reason;
    };
    const Case cases[] = {
        {"missing.wav", kWavOpenMessage, "No such file or directory"},
        {"folder.wav", kWavOpenMessage, "is a directory, not a file"},
        {"fifo.wav", kWavOpenMessage, "is a FIFO (named pipe), not a file"},
        {"text.wav", kWavSignatureMessage, "not a RIFF/WAVE file: it starts with \"hell\""},
        {"tiny.wav", kWavSizeMessage, "8 bytes, fewer than the 44 of the smallest WAV file"},
        {"truncated.wav", kWavTruncatedMessage,
         "the \"data\" chunk at byte 36 declares 96000 bytes, but only 400 follow"},
        {"three.wav", kWavFormatMessage, "3 channels; only mono and stereo are read"},
        {"eight.wav", kWavFormatMessage,
         "8-bit integer PCM; only 16/24/32-bit integer PCM and 32/64-bit float are read"},
        {"brief.wav", kWavLengthMessage, "2400 frames (0.050 s); at least 0.1 s is needed"},
        {"nan.wav", kWavValuesMessage,
         "frame 36000 (0.750 s) holds nan; values must be finite and at most 8.0 (+18 dBFS) in "
         "magnitude"},
    };
    for (const Case& c : cases)
        for (const std::string command : {"analyze", "process"})
        {
            SCOPED_TRACE(command + " " + c.file);
            const std::string in = path(c.file);
            const std::string out = path("out.wav");
            const ToolResult r =
                runShell("timeout 60 " + std::string(VELMORA_TOOL) + " " + command + " " + in +
                         (command == "process" ? " " + out : "") + " 2>&1");
            EXPECT_EQ(r.status, 1);
            // The whole output is compared, so an extra line, a second message or a missing line
            // break fails too.
            EXPECT_EQ(r.out, "velmora " + command + ": " + c.message + " (" + in + ": " + c.reason +
                                 ")\n");
            // The same output path serves every case and should not come into being in any of
            // them, so nothing needs to be removed between runs.
            EXPECT_NE(access(out.c_str(), F_OK), 0) << "an output was left";
            EXPECT_TRUE(leftovers().empty());
        }
    // A device as the input: refused without reading it.
    const ToolResult device = runTool("analyze /dev/zero");
    EXPECT_EQ(device.out, "velmora analyze: " + std::string(kWavOpenMessage) +
                              " (/dev/zero: is a device, not a file)\n");
}

TEST_F(ToolFiles, EnglishOnRequestThePluginsOwnTextsByDefault)
{
    // An amplitude of 0.999 lies about 0.01 dB below full scale, close enough to raise the peak
    // finding whose wording is checked here.
    const std::string in = writeTone("loud.wav", 48000, {{8.0, 0.999f}});
    struct Case
    {
        const char* options;
        std::vector<const char*> present;
        // Texts of the other language, which must not appear; they catch a report that is only
        // partly translated.
        std::vector<const char*> absent;
    };
    // The default and --lang es expect Spanish. The JSON row has no absent texts because that
    // report carries the Spanish fields and their English counterparts side by side.
    const Case cases[] = {
        {"",
         {"PICOS [ALTA] Picos de muestra cercanos o superiores a 0 dBFS.", "[x] PICOS: output",
          "role MEZCLA", "editor: Solo se preseleccionan ajustes de alta confianza."},
         {"Sample peaks", "PEAKS"}},
        {"--lang es", {"PICOS [ALTA]"}, {"PEAKS"}},
        {"--lang en --role 1",
         {"PEAKS [HIGH] Sample peaks near or above 0 dBFS. Lower the level and check for clipping.",
          "RESONANCES [LISTEN] A peak in the accumulated spectrum", "[x] PEAKS: output",
          "DYNAMICS [REVIEW]", "role LEAD VOCAL",
          "editor: Only high-confidence settings are preselected."},
         {"Picos de muestra", "PICOS", "ALTA", "REVISAR", "OIR"}},
        {"--lang en --json",
         {"\"title\": \"PICOS\"", "\"titleEnglish\": \"PEAKS\"", "\"tagEnglish\": \"HIGH\"",
          "\"textEnglish\": \"Sample peaks near", "\"messageEnglish\": \"Only high-confidence"},
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.options);
        const ToolResult r = runTool("analyze " + in + " " + c.options);
        ASSERT_EQ(r.status, 0) << r.out;
        for (const char* part : c.present)
            EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
        for (const char* part : c.absent)
            EXPECT_EQ(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    }
    const ToolResult process =
        runTool("process " + in + " " + path("out.wav") + " --auto-fix --lang en");
    ASSERT_EQ(process.status, 0) << process.out;
    EXPECT_NE(process.out.find("Selected proposals applied. Compare at matched level."),
              std::string::npos)
        << process.out;
    // Status 2 marks a mistake in the arguments, as opposed to 1 for a file that was refused.
    EXPECT_EQ(runTool("analyze " + in + " --lang fr").status, 2);
}

TEST_F(ToolFiles, BandsWithoutATransformBinAreShownApart)
{
    // The width of a transform bin depends on the sample rate, so which bands go without a bin can
    // change from one rate to the next.
    for (const uint32_t rate : {16000u, 44100u, 48000u, 96000u})
    {
        SCOPED_TRACE(rate);
        const std::string in = writeMix("mix.wav", 2.0, rate, 2);
        const ToolResult json = runTool("analyze " + in + " --json --role 2");
        const ToolResult text = runTool("analyze " + in);
        ASSERT_EQ(json.status, 0) << json.out;
        ASSERT_EQ(text.status, 0) << text.out;

        const std::string flags = jsonArray(json.out, "bandHasBins");
        const std::string levels = jsonArray(json.out, "bandDb");
        const std::string centres = jsonArray(json.out, "bandCentreHz");
        // The arrays are walked with bare pointers below, so the number of flags is asserted
        // first; a shorter array would take the loop past its end.
        ASSERT_EQ(count(flags, "true") + count(flags, "false"), kBandCount) << flags;
        // The extra one steps over the opening bracket of each array.
        const char* f = flags.c_str() + 1;
        const char* level = levels.c_str() + 1;
        const char* centre = centres.c_str() + 1;
        for (uint32_t b = 0; b < kBandCount; ++b)
        {
            while (*f == ' ' || *f == '\n' || *f == ',')
                ++f;
            const bool has = std::strncmp(f, "true", 4) == 0;
            // Moves past the word just read: "true" has four letters and "false" five.
            f += has ? 4 : 5;
            char* end = nullptr;
            // strtod skips leading blanks and line breaks itself and leaves end behind the number;
            // one more step passes the comma.
            const double db = std::strtod(level, &end);
            level = end + 1;
            const double hz = std::strtod(centre, &end);
            centre = end + 1;
            char line[64];
            // Rebuilds the beginning of the band's row exactly as the text report prints it, from
            // the number and centre frequency in the JSON. The widths must follow the report's own
            // layout or the row is not found.
            std::snprintf(line, sizeof line, "\n  %2u  %8.1f Hz  ", b, hz);
            const size_t at = text.out.find(line);
            ASSERT_NE(at, std::string::npos) << line << text.out;
            // The level column is eight characters wide, and a band without bins shows a dash at
            // its right edge, after seven spaces.
            const std::string shown = text.out.substr(at + std::strlen(line), 8);
            if (has)
            {
                EXPECT_NE(shown, "       -") << "band " << b;
            }
            else
            {
                EXPECT_EQ(shown, "       -") << "band " << b;
                EXPECT_EQ(db, -150.0) << "band " << b << " keeps its designed value";
            }
        }
        // A band without bins is demanded at this rate only, so that the dash branch above is
        // certain to have been exercised at least once.
        if (rate == 48000)
        {
            EXPECT_GE(count(flags, "false"), 1u) << "the lowest bands are narrower than a bin";
        }
        EXPECT_NE(json.out.find("\"file\": \"" + in + "\""), std::string::npos);
        EXPECT_NE(json.out.find("\"roleName\": \"COROS / BACKING\""), std::string::npos);
        EXPECT_NE(json.out.find("\"version\": \"" + std::string(kVersionText) + "\""),
                  std::string::npos);
    }
}

TEST_F(ToolFiles, FromChoosesWhereTheAnalysisStarts)
{
    // A five-second quiet intro, then eight seconds of a loud mix; the second file is the loud
    // part alone, sample for sample.
    std::vector<float> loud(2 * 8 * 48000);
    for (size_t i = 0; i < loud.size(); ++i)
        loud[i] =
            0.7f * float(std::sin(0.013 * double(i))) + 0.2f * float(std::sin(0.9 * double(i)));
    // Five seconds at 0.001, or -60 dBFS, put in front of the very samples that make up the second
    // file. Starting at 5 s must therefore hear the same values.
    std::vector<float> whole(2 * 5 * 48000, 0.001f);
    whole.insert(whole.end(), loud.begin(), loud.end());
    const std::string intro = writeSamples("intro.wav", 48000, 2, whole);
    const std::string part = writeSamples("part.wav", 48000, 2, loud);

    // Two command lines that must yield the same measurements: one skips the intro, the other
    // reads the file that never had it.
    struct Case
    {
        std::string withFrom;
        std::string alone;
    };
    const Case cases[] = {
        {"analyze " + intro + " --from 5 --json", "analyze " + part + " --json"},
        {"analyze " + intro + " --from 5 --seconds 3 --json",
         "analyze " + part + " --seconds 3 --json"},
        {"analyze " + intro + " --from 5 --live --json", "analyze " + part + " --live --json"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.withFrom);
        const ToolResult a = runTool(c.withFrom);
        const ToolResult b = runTool(c.alone);
        ASSERT_EQ(a.status, 0) << a.out;
        ASSERT_EQ(b.status, 0) << b.out;
        // Two empty parts would be equal, so the comparison below proves something only once this
        // holds.
        EXPECT_FALSE(snapshotPart(a.out).empty());
        EXPECT_EQ(snapshotPart(a.out), snapshotPart(b.out));
        EXPECT_EQ(jsonNumber(a.out, "fromSeconds"), 5.0);
    }

    // --auto-fix hears only its 12 s: a quiet intro hides the loud part's peaks from it unless
    // --from points at them. The render covers the whole file either way.
    const std::string quietFirst =
        writeTone("quiet-first.wav", 48000, {{15.0, 0.05f}, {14.0, 0.999f}});
    const std::string out = path("out.wav");
    struct FixCase
    {
        const char* options;
        bool changesOutput;
    };
    // The 12 s heard from the start lie within the 15 s at amplitude 0.05, so no change to the
    // output level is proposed. Starting at 15 s or 15.5 s reaches the part at 0.999, and the
    // output is turned down.
    for (const FixCase& c : {FixCase{"--auto-fix", false}, FixCase{"--auto-fix --from 15", true},
                             FixCase{"--apply PICOS --from 15.5", true}})
    {
        SCOPED_TRACE(c.options);
        const ToolResult r = runTool("process " + quietFirst + " " + out + " --json " + c.options);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("\"symbol\": \"output\"") != std::string::npos, c.changesOutput)
            << r.out;
        // 15 s and 14 s make 29 s, or 1392000 frames. Neither the report nor the file may lose the
        // part before --from.
        EXPECT_EQ(jsonNumber(r.out, "frames"), 29.0 * 48000);
        EXPECT_EQ(WavStream(out, kUnlimitedWav).frames(), 29u * 48000);
    }

    struct BadCase
    {
        std::string args;
        const char* says;
    };
    // The file lasts 8 s, so 8 itself is the first time past the last frame and is already
    // refused. The value 0x2 would pass a plain strtod, which reads hexadecimal, so it shows that
    // the tool insists on decimal.
    const BadCase bad[] = {
        {"analyze " + part + " --from -1", "--from needs a time from 0"},
        {"analyze " + part + " --from 8", "before the end of the file (8.000 s)"},
        {"analyze " + part + " --from 0x2", "needs a number written in decimal"},
        {"process " + part + " " + out + " --from 2", "--from chooses what --auto-fix or --apply"},
        {"process " + part + " " + out + " --auto-fix --from 9", "before the end of the file"},
    };
    for (const BadCase& c : bad)
    {
        const ToolResult r = runTool(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
}

// The samples of a PCM file the tool wrote, as integers, and its bits per sample.
std::vector<int32_t> pcmSamples(const std::string& file, uint16_t& bits)
{
    const std::string bytes = fileBytes(file);
    // Bytes 34 and 35 hold the sample width, low byte first. The casts to uint8_t keep a char with
    // its top bit set from being widened as a negative number.
    bits = uint16_t(uint8_t(bytes[34]) | uint8_t(bytes[35]) << 8);
    const size_t width = bits / 8;
    std::vector<int32_t> values;
    // The samples are taken to start right after a 44-byte header and to run to the end of the
    // file, which holds for plain PCM files without further chunks. An incomplete sample at the
    // end is left out.
    for (size_t at = 44; at + width <= bytes.size(); at += width)
    {
        uint32_t v = 0;
        // The bytes go to the top of the 32-bit word so that the sample's sign bit lands in bit
        // 31; for 24 bits the shifts are 8, 16 and 24.
        for (size_t b = 0; b < width; ++b)
            v |= uint32_t(uint8_t(bytes[at + b])) << (8 * b + (32 - 8 * width));
        // Shifting back as a signed number spreads the sign: the 16-bit bytes 00 80 become
        // 0x80000000 and then -32768.
        values.push_back(int32_t(v) >> (32 - 8 * width));
    }
    return values;
}

TEST_F(ToolFiles, IntegerFormatsAreDitheredReproduciblyAndClipped)
{
    const std::string in = writeMix("mix.wav", 2.0, 48000, 2);
    // The render in the default format serves as the exact signal; the integer files come from the
    // same input and settings, so what differs is the conversion.
    ASSERT_EQ(runTool("process " + in + " " + path("f32.wav")).status, 0);
    const std::vector<float> exact = readReferenceWav(path("f32.wav")).samples;

    struct Case
    {
        const char* format;
        uint16_t bits;
        double scale;
    };
    // The scale is the number of steps from zero to full scale, 2 to the power of 15 or 23, so the
    // errors below are counted in steps of the format.
    for (const Case& c : {Case{"s16", 16, 32768.0}, Case{"s24", 24, 8388608.0}})
    {
        SCOPED_TRACE(c.format);
        const std::string a = path(std::string(c.format) + "-a.wav");
        const std::string b = path(std::string(c.format) + "-b.wav");
        ASSERT_EQ(runTool("process " + in + " " + a + " --format " + c.format).status, 0);
        ASSERT_EQ(runTool("process " + in + " " + b + " --format " + c.format).status, 0);
        EXPECT_EQ(fileBytes(a), fileBytes(b)) << "the dither must come from a fixed seed";
        EXPECT_EQ(readReferenceWav(a).frames(), exact.size() / 2);

        uint16_t bits = 0;
        const std::vector<int32_t> steps = pcmSamples(a, bits);
        EXPECT_EQ(bits, c.bits);
        // The loop below indexes both vectors with one counter, so unequal lengths have to stop
        // the test here.
        ASSERT_EQ(steps.size(), exact.size());
        // Rounding after two uniform values of +-0.5 LSB: the error stays within 1.5 LSB and
        // its power is 1/6 (the dither) + 1/12 (the rounding) LSB^2, an RMS of 0.5 LSB. Plain
        // rounding would give 0.29 LSB.
        double worst = 0.0, power = 0.0, sum = 0.0;
        for (size_t i = 0; i < steps.size(); ++i)
        {
            const double error = double(steps[i]) - double(exact[i]) * c.scale;
            worst = std::max(worst, std::fabs(error));
            power += error * error;
            sum += error;
        }
        const double n = double(steps.size());
        EXPECT_LE(worst, 1.5);
        // The tolerance of 0.02 is far smaller than the distance to the 0.29 of plain rounding, so
        // missing dither cannot pass.
        EXPECT_NEAR(std::sqrt(power / n), 0.5, 0.02);
        // With 192000 samples and an RMS error of 0.5, chance moves the mean by about 0.001. A
        // limit of 0.01 leaves ample room and still catches a small constant offset.
        EXPECT_NEAR(sum / n, 0.0, 0.01) << "the dither adds no offset";
    }

    // A gain of 6 dB nearly doubles 0.9 to about 1.8, so the tops of the tone cannot fit into 16
    // bits.
    const std::string loud = writeTone("loud.wav", 48000, {{1.0, 0.9f}});
    const ToolResult clipped = runToolApart("process " + loud + " " + path("clip.wav") +
                                            " --format s16 --set output=6 --set match=0 --json");
    ASSERT_EQ(clipped.status, 0) << clipped.err;
    EXPECT_GT(jsonNumber(clipped.out, "clippedSamples"), 0.0);
    uint16_t bits = 0;
    const std::vector<int32_t> steps = pcmSamples(path("clip.wav"), bits);
    // The 16-bit range is not symmetrical: the positive side ends at 32767 and the negative one at
    // -32768, and a clipped tone must reach both.
    EXPECT_EQ(*std::max_element(steps.begin(), steps.end()), 32767);
    EXPECT_EQ(*std::min_element(steps.begin(), steps.end()), -32768);

    const ToolResult wrong = runTool("process " + in + " " + path("x.wav") + " --format s8");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.out.find("--format takes f32, s24 or s16"), std::string::npos);
}

TEST_F(ToolFiles, FilesLongerThanTheReferenceLimitAreStreamed)
{
    // 610 s of 16 kHz mono, silent but for a half-scale tone in its last second; sparse, so it
    // costs no disk space for the silence.
    constexpr uint32_t kRate = 16000;
    constexpr uint32_t kFrames = 610 * kRate;
    const std::string file = path("long.wav");
    std::string tone;
    // Eight samples up and eight down make a square wave of 1000 Hz at this rate. 16384 of 32768
    // is half scale, the -6.0206 dBFS expected below.
    for (uint32_t i = 0; i < kRate; ++i)
        tone += u16(uint16_t(int16_t(i % 16 < 8 ? 16384 : -16384)));
    const std::string head = riff(fmt(1, 1, kRate, 16)) + "data" + u32(kFrames * 2);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, head.data(), head.size()), ssize_t(head.size()));
    // Extending the file leaves a hole that reads as zeros, which is silence in signed 16-bit PCM.
    // The samples take 19520000 bytes, two for each of the 9760000 frames.
    ASSERT_EQ(ftruncate(fd, off_t(head.size() + 2ull * kFrames)), 0);
    // The tone starts one second before the end, at frame 9744000, so a reader that stops early
    // would find silence only.
    ASSERT_EQ(pwrite(fd, tone.data(), tone.size(), off_t(head.size() + 2ull * (kFrames - kRate))),
              ssize_t(tone.size()));
    close(fd);

    // The plug-in's reference import keeps its limit.
    try
    {
        readReferenceWav(file);
        // Reached only if the import did not throw; without it, an accepted file would let the
        // test pass.
        ADD_FAILURE() << "the reference reader took a 610 s file";
    }
    catch (const WavError& error)
    {
        EXPECT_STREQ(error.what(), kWavLengthMessage);
    }

    const ToolResult analysis = runTool("analyze " + file + " --json");
    ASSERT_EQ(analysis.status, 0) << analysis.out;
    EXPECT_EQ(jsonNumber(analysis.out, "seconds"), 610.0);
    // The only sound is in the last second, so this level can come only from a reader that went
    // through to the end.
    EXPECT_NEAR(jsonNumber(analysis.out, "samplePeakDbfs"), -6.0206, 1e-3) << "the end was read";

    const std::string out = path("out.wav");
    const ToolResult render = runTool("process " + file + " " + out + " --json");
    ASSERT_EQ(render.status, 0) << render.out;
    EXPECT_NEAR(jsonNumber(render.out, "inputPeakDbfs"), -6.0206, 1e-3);
    WavStream rendered(out, kUnlimitedWav);
    EXPECT_EQ(rendered.frames(), kFrames);
    // Room for two values per frame, since one second of both channels is read at once.
    std::vector<float> last(2 * kRate);
    rendered.read(kFrames - kRate, kRate, last.data());
    // Half of the input's amplitude is enough: processing may alter the level somewhat, but a
    // silent or cut-off ending stays near zero.
    EXPECT_GT(*std::max_element(last.begin(), last.end()), 0.25f) << "the tone was rendered";
}

} // namespace
} // namespace velmora::test
