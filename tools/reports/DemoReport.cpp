/*
 * Writes the demo's account of one run, as the text for the reader and as report.json. Both start
 * from the same finished DemoResult and play or render nothing; they follow the mix from its
 * unprocessed state through the steps in order, taking "before" from the previous step or, for the
 * first one, from the unprocessed mix. Two constant tables keep them in agreement: one says how a
 * figure is read and printed, the other which figure a proposal should bring down. Delivery
 * verdicts are the exception to finished data, being judged here from the stored loudness.
 */
#include "DemoReport.hpp"

#include "AnalysisEngine.hpp"
#include "Constants.hpp"
#include "DemoMix.hpp"
#include "DiagnosisReport.hpp"
#include "Json.hpp"
#include "LoudnessReport.hpp"
#include "Settings.hpp"
#include "TextFormat.hpp"
#include "SnapshotReport.hpp"
#include "Translations.hpp"
#include "Version.hpp"

#include <cmath>
#include <cstdio>

namespace velmora::tool
{

namespace
{

using Changes = DemoResult::Changes;

// The switch has no default, so a compiler that warns of unhandled enumerators can point here when
// one is added; the empty string after it covers values outside the enumeration.
const char* confidenceName(Confidence confidence)
{
    switch (confidence)
    {
    case Confidence::High:
        return "high";
    case Confidence::Review:
        return "review";
    case Confidence::None:
        return "none";
    }
    return "";
}

// The health list as the editor shows it, with each row's confidence spelt out, the plug-in's
// text quoted and the tool's English under it; then the proposals and their preselection.
std::string findingsText(const EditorState& state)
{
    const DiagnosisResult& d = state.diagnosis;
    std::string out;
    char line[256];
    for (uint32_t row = 0; row < d.count; ++row)
    {
        const Finding& f = d.findings[row];
        std::string where;
        // A finding with no frequency leaves the column blank, still padded, so the quoted texts
        // stay aligned.
        if (f.frequency > 0.0f)
            where = "at " + std::to_string(std::lround(f.frequency)) + " Hz";
        std::snprintf(line, sizeof line, "    %-12s %-7s %-5s %-12s \"%s\"\n", f.title,
                      confidenceName(f.confidence), findingTag(f), where.c_str(), f.text);
        out += line;
        // The 44 spaces are the width of the columns before the quoted text (4 + 12 + 1 + 7 + 1 +
        // 5 + 1 + 12 + 1), which puts the bracket under the opening quote. A text without a
        // translation gets no second line.
        if (const char* english = englishOf(f.text))
            out += std::string(44, ' ') + "(" + english + ")\n";
    }
    out += "   proposals ([x] preselected by \"SUGGEST FIXES\": high confidence only):\n";
    return out + proposalsText(state, Language::Plugin, "    ");
}

void writeSnapshotObject(JsonWriter& json, const char* key, const AnalysisSnapshot& snapshot)
{
    json.key(key).beginObject();
    writeSnapshotFields(json, snapshot);
    json.endObject();
}

// The object has no key of its own, so it belongs inside an open array, as demoReportJson uses it
// for "applied".
void writeChangesObject(JsonWriter& json, const char* command, const Changes& changes,
                        const std::string& message)
{
    json.beginObject();
    json.key("command").value(command);
    // The key is left waiting for its value, which writeChangesJson must supply next.
    json.key("changes");
    writeChangesJson(json, changes);
    json.key("message").value(message);
    json.endObject();
}

// A figure of a measured state of the mix, as the step table prints it and report.json keys it
// (the snapshot's field names where it is one of them). All of them print from one row each.
struct StepFigure
{
    const char* label;
    const char* unit; // "" for a plain number
    // Also the name by which kProposalAims picks its figure, so renaming one here means renaming
    // it there.
    const char* key;
    // Prints the bare number, because the table shows the unit in the row's label; changeFormat
    // carries its own unit instead.
    const char* valueFormat;
    const char* changeFormat;
    // A function rather than a pointer to member, since the figures sit in two different parts of
    // a measurement, `live` and `loudness`. The lambdas capture nothing, so they convert to plain
    // function pointers and the table can be constexpr.
    float (*of)(const DemoMeasurement&);
};

// The order is that of the printed rows. The last four read the loudness of the whole file and the
// others the live snapshot, which covers a limited span, so the two LUFS-I rows can differ for the
// same render.
constexpr StepFigure kStepFigures[] = {
    {"LUFS-I", "LUFS", "integratedLufs", "%.2f", "%+.2f LU",
     [](const DemoMeasurement& m) { return m.live.integratedLufs; }},
    {"RMS", "dBFS", "rmsDbfs", "%.2f", "%+.2f dB",
     [](const DemoMeasurement& m) { return m.live.rmsDbfs; }},
    {"sample peak", "dBFS", "samplePeakDbfs", "%+.2f", "%+.2f dB",
     [](const DemoMeasurement& m) { return m.live.samplePeakDbfs; }},
    {"crest", "dB", "crestDb", "%.2f", "%+.2f dB",
     [](const DemoMeasurement& m) { return m.live.crestDb; }},
    {"correlation", "", "correlation", "%.3f", "%+.3f",
     [](const DemoMeasurement& m) { return m.live.correlation; }},
    {"balance", "dB", "balanceDb", "%+.2f", "%+.2f dB",
     [](const DemoMeasurement& m) { return m.live.balanceDb; }},
    {"low share", "", "lowShare", "%.3f", "%+.3f",
     [](const DemoMeasurement& m) { return m.live.lowShare; }},
    {"high share", "", "highShare", "%.3f", "%+.3f",
     [](const DemoMeasurement& m) { return m.live.highShare; }},
    {"resonance", "dB", "resonanceDb", "%.1f", "%+.1f dB",
     [](const DemoMeasurement& m) { return m.live.resonanceDb; }},
    {"resonance at", "Hz", "resonanceHz", "%.0f", "%+.0f Hz",
     [](const DemoMeasurement& m) { return m.live.resonanceHz; }},
    {"file LUFS-I", "LUFS", "fileIntegratedLufs", "%.2f", "%+.2f LU",
     [](const DemoMeasurement& m) { return m.loudness.integratedLufs; }},
    {"file LRA", "LU", "fileLoudnessRangeLu", "%.1f", "%+.1f LU",
     [](const DemoMeasurement& m) { return m.loudness.loudnessRangeLu; }},
    {"true peak", "dBTP", "truePeakDbtp", "%+.2f", "%+.2f dB",
     [](const DemoMeasurement& m) { return m.loudness.truePeakDbtp; }},
    {"PLR", "dB", "plrDb", "%.2f", "%+.2f dB",
     [](const DemoMeasurement& m) { return m.loudness.plrDb; }},
};

// Gives "RMS (dBFS)", or plain "correlation" for a figure without a unit.
std::string labelOf(const StepFigure& f)
{
    return f.unit[0] == '\0' ? f.label : std::string(f.label) + " (" + f.unit + ")";
}

std::string withUnit(const StepFigure& f, const std::string& value)
{
    return f.unit[0] == '\0' ? value : value + " " + f.unit;
}

// Compares the characters of the keys, not their addresses. An unknown key yields the first row,
// LUFS-I, instead of an error, so a key added to kProposalAims must have a row in kStepFigures.
// The reference points into the constant table and stays valid.
const StepFigure& figureKeyed(const char* key)
{
    for (const StepFigure& f : kStepFigures)
        if (std::string(f.key) == key)
            return f;
    return kStepFigures[0];
}

// What applying a proposal is meant to do to the mix, as a figure that should come down: the
// measurement its finding rests on.
struct ProposalAim
{
    // Must match the proposal's title letter for letter, in the plug-in's own language, because
    // aimOf finds the row by it.
    const char* title;
    const char* key;
    const char* aim;
};

// A row here claims that success means a lower figure: aimsText and writeStepObject both test for
// a fall. A proposal meant to raise something would need a direction added to the table and to
// both tests.
constexpr ProposalAim kProposalAims[] = {
    {"PICOS", "samplePeakDbfs", "lower sample peaks"},
    {"LOW END", "lowShare", "a smaller low share"},
    {"RESONANCIAS", "resonanceDb", "a less prominent resonance"},
    {"VOCAL", "highShare", "less high energy"},
};

// Null means the title has no figure to be judged by; both callers then leave it out of their
// aims, though it still appears among the chosen titles.
const ProposalAim* aimOf(const std::string& title)
{
    for (const ProposalAim& aim : kProposalAims)
        if (title == aim.title)
            return &aim;
    return nullptr;
}

// These words serve both the "chosen by" row of the table and "chosenBy" in report.json, so a
// change of wording also changes the JSON.
const char* chooserName(DemoChooser chooser)
{
    switch (chooser)
    {
    case DemoChooser::PlugIn:
        return "plug-in";
    case DemoChooser::Preset:
        return "preset";
    case DemoChooser::Listener:
        return "listener";
    }
    return "";
}

// A step's column head: the command, or for "APPLY SELECTED" the proposal it added.
std::string stepLabel(const DemoStep& step)
{
    // The preset is labelled before anything else is looked at, because it goes by a fixed name
    // whatever the step has chosen.
    if (step.chooser == DemoChooser::Preset)
        return "+FUSION";
    // Several listener steps can share one command, so the first chosen title tells their columns
    // apart: choosing LOW END gives "+LOW END". A listener step that chose nothing falls back to
    // its command, and the empty check keeps front() valid.
    if (step.chooser == DemoChooser::Listener && !step.chosen.empty())
        return "+" + step.chosen.front();
    return step.command;
}

// Before the first step the settings are those left after "SUGGEST FIXES"; later ones start from
// what the previous step left. `step` counts from 0, and the reference lives as long as `r`.
const std::array<float, kParameterCount>& settingsBefore(const DemoResult& r, size_t step)
{
    return step == 0 ? r.suggested.params : r.steps[step - 1].settings;
}

// The same walk as settingsBefore, but over measurements: step 0 is compared with the unprocessed
// mix, step 2 with the result of step 1.
const DemoMeasurement& measuredBefore(const DemoResult& r, size_t step)
{
    return step == 0 ? r.unprocessed : r.steps[step - 1].measured;
}

std::string changeText(uint32_t index, float value)
{
    std::string out = std::string(kParameters[index].symbol) + " " + formatValue(value);
    if (kParameters[index].unit[0] != '\0')
        out += std::string(" ") + kParameters[index].unit;
    return out;
}

// The values a step committed, those that changed a setting apart from those sent again at the
// value they had (applying again commits every selected proposal, not only the new one).
std::string changesLine(const DemoStep& step, const std::array<float, kParameterCount>& previous)
{
    // Two lists filled in one pass, each keeping the order in which the values were committed.
    std::string set, again;
    for (const auto& [index, value] : step.changes)
    {
        // The comparison is exact, so the smallest real change counts as set. With previous values
        // 2.0 and 0.0 and committed values 2.0 and -3.0, the first goes to `again` and the second
        // to `set`.
        std::string& into = value == previous[index] ? again : set;
        into += (into.empty() ? "" : ", ") + changeText(index, value);
    }
    // "nothing" is spelt out for a step that sent no new value, so a step that merely repeats
    // settings still reads as a sentence.
    std::string out = "set " + (set.empty() ? std::string("nothing") : set);
    if (!again.empty())
        out += "; sent again unchanged: " + again;
    return out;
}

std::string titleList(const std::vector<std::string>& titles)
{
    std::string out;
    for (const std::string& title : titles)
        out += (out.empty() ? "" : ", ") + title;
    return out.empty() ? "none" : out;
}

// The plug-in's wording stays in quotes exactly as it was given; a translation follows in brackets
// when there is one.
std::string quotedMessage(const std::string& message)
{
    std::string out = "\"" + message + "\"";
    if (const char* english = englishOf(message.c_str()))
        out += " (" + std::string(english) + ")";
    return out;
}

// Takes a linear sample value, not decibels. The sign is forced because peaks over full scale come
// out positive, and the demo's kicks are among them.
std::string dbfs(float linearPeak)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f dBFS", double(dbOf(linearPeak)));
    return text;
}

// The step table: one column per state of the mix, from the original to the last step.
std::string stepTable(const DemoResult& r)
{
    std::string out;
    char cell[64];
    // Pads label and cells to fixed widths, one cell at a time through the shared buffer, so a row
    // can have as many columns as there are steps. The rows below must all list the unprocessed
    // mix first and then the steps in order, or figures would land under the wrong head.
    const auto row = [&](const std::string& label, const std::vector<std::string>& cells)
    {
        std::snprintf(cell, sizeof cell, "   %-18s", label.c_str());
        out += cell;
        for (const std::string& c : cells)
        {
            std::snprintf(cell, sizeof cell, "%14s", c.c_str());
            out += cell;
        }
        out += "\n";
    };
    // The first column is the mix before any step; nobody chose it, hence the dash.
    std::vector<std::string> heads{"before"}, choosers{"-"};
    for (const DemoStep& step : r.steps)
    {
        heads.push_back(stepLabel(step));
        choosers.push_back(chooserName(step.chooser));
    }
    row("", heads);
    row("chosen by", choosers);
    for (const StepFigure& f : kStepFigures)
    {
        // Reads the unprocessed state first to fill the "before" column; the steps follow in the
        // order of the heads.
        std::vector<std::string> cells{formatted(f.valueFormat, double(f.of(r.unprocessed)))};
        for (const DemoStep& step : r.steps)
            cells.push_back(formatted(f.valueFormat, double(f.of(step.measured))));
        row(labelOf(f), cells);
    }
    return out;
}

// For every proposal a step chose, the figure it is meant to bring down, before and after the
// step; said plainly when it went the other way.
std::string aimsText(const DemoResult& r)
{
    std::string out;
    for (size_t i = 0; i < r.steps.size(); ++i)
    {
        const DemoStep& step = r.steps[i];
        // Proposals chosen together were applied and measured together, so each of their lines
        // shows the effect of the whole step, not of that proposal alone.
        for (const std::string& title : step.chosen)
        {
            const ProposalAim* aim = aimOf(title);
            if (aim == nullptr)
                continue;
            // The unit is printed once, after the second value. A resonance going from 3.1 to 2.4
            // reads "3.1 -> 2.4 dB (-0.7 dB)". The closing test is strict, so a figure that did
            // not move is also marked as not intended.
            const StepFigure& f = figureKeyed(aim->key);
            const float before = f.of(measuredBefore(r, i));
            const float after = f.of(step.measured);
            appendf(out, "   %-14s %s, for %s: %s -> %s (%s)%s\n", stepLabel(step).c_str(),
                   title.c_str(), aim->aim, formatted(f.valueFormat, double(before)).c_str(),
                   withUnit(f, formatted(f.valueFormat, double(after))).c_str(),
                   formatted(f.changeFormat, double(after - before)).c_str(),
                   after < before ? "" : ": NOT as intended");
        }
    }
    return out;
}

// Puts two spans in one object: the snapshot fields describe the part analysed live, while the
// peak, loudness and verdicts describe the whole file.
void writeMeasurementObject(JsonWriter& json, const char* key, const DemoMeasurement& m)
{
    json.key(key).beginObject();
    writeSnapshotFields(json, m.live);
    json.key("lostFrames").value(m.lostFrames);
    // The file's peak is stored as a linear value and turned into decibels here, to match the
    // other level fields.
    json.key("filePeakDbfs").value(dbOf(m.filePeak));
    writeLoudnessJson(json, m.loudness);
    // Judged against the same target as in deliveryText, so the JSON verdicts agree with the "met"
    // or "MISSED" in the text.
    writeVerdictsJson(json, judge(m.loudness, kDemoDeliveryTarget));
    json.endObject();
}

// Each state of the mix against the delivery target: what the service's normaliser would do to
// it, and whether its true peak would then stay under the ceiling.
std::string deliveryText(const DemoResult& r)
{
    std::string out;
    const auto line = [&](const std::string& label, const DemoMeasurement& m)
    {
        // The first verdict supplies the wording about the normaliser, so the target must yield at
        // least one; front() on an empty list is undefined. The closing word depends on all
        // verdicts, so a line can describe a normaliser result and still end in "MISSED".
        const std::vector<Verdict> verdicts = judge(m.loudness, kDemoDeliveryTarget);
        appendf(out, "   %-14s %s: %s\n", label.c_str(), normaliserText(verdicts.front()).c_str(),
               allMet(verdicts) ? "met" : "MISSED");
    };
    line("before", r.unprocessed);
    for (const DemoStep& step : r.steps)
        line(stepLabel(step), step.measured);
    return out;
}

// `i` counts from 0 and must be a valid step, since the previous state is looked up from it.
void writeStepObject(JsonWriter& json, const DemoResult& r, size_t i)
{
    const DemoStep& step = r.steps[i];
    const DemoMeasurement& previous = measuredBefore(r, i);
    json.beginObject();
    // Numbered from 1 for readers: the step at index 0 is written as step 1.
    json.key("step").value(static_cast<int64_t>(i + 1));
    json.key("command").value(step.command);
    json.key("chosenBy").value(chooserName(step.chooser));
    json.key("chosen").beginArray();
    for (const std::string& title : step.chosen)
        json.value(title);
    json.endArray();
    // Kept apart from "chosen" because applying commits the whole selection, which can include
    // proposals picked in earlier steps.
    json.key("selected").beginArray();
    for (const std::string& title : step.selected)
        json.value(title);
    json.endArray();
    json.key("changes");
    writeChangesJson(json, step.changes);
    json.key("message").value(step.message);
    json.key("settings").beginObject();
    // Stops at the input parameters; the settings array has room for kParameterCount values, and
    // those past the inputs are not written as settings.
    for (uint32_t p = 0; p < kInputParameterCount; ++p)
        json.key(kParameters[p].symbol).value(step.settings[p]);
    json.endObject();
    writeMeasurementObject(json, "measured", step.measured);
    // Keyed like the measured figures, so a reader can match a change to its value by name. The
    // numbers are unrounded, unlike those in the step table.
    json.key("changeFromPrevious").beginObject();
    for (const StepFigure& f : kStepFigures)
        json.key(f.key).value(f.of(step.measured) - f.of(previous));
    json.endObject();
    // Can be shorter than "chosen", because titles without an aim are skipped; match the entries
    // by title, not by position.
    json.key("aims").beginArray();
    for (const std::string& title : step.chosen)
        if (const ProposalAim* aim = aimOf(title))
        {
            const StepFigure& f = figureKeyed(aim->key);
            json.beginObject();
            json.key("title").value(title);
            json.key("figure").value(aim->key);
            json.key("before").value(f.of(previous));
            json.key("after").value(f.of(step.measured));
            // The same strict test as in aimsText: an unchanged figure gives false, so the text
            // and the JSON agree.
            json.key("asIntended").value(f.of(step.measured) < f.of(previous));
            json.endObject();
        }
    json.endArray();
    json.endObject();
}

} // namespace

// Builds the seven numbered sections from top to bottom in one string. Sections 3 and 4 share a
// single walk over the steps, and the later tables go over all the steps again from the start.
std::string demoText(const DemoResult& r)
{
    std::string out =
        "velmora demo: a mix with known defects, through the plug-in as a DAW plays it\n\n";
    appendf(out,
           "1. the mix: %.1f s of stereo at %u Hz, synthesised here (seed %#llx): a "
           "bass-heavy bed,\n   a vocal-like line with sibilant bursts, a narrow resonance "
           "at %.0f Hz, kicks over\n   full scale to %+.1f dBFS\n   -> %s\n\n",
           r.mixSeconds, r.mixRate, static_cast<unsigned long long>(kDemoSeed), kDemoResonanceHz,
           kDemoPeakDbfs, r.beforePath.c_str());
    appendf(out,
           "2. live analysis: %llu frames played through the plug-in in %u-frame blocks, %u "
           "lost;\n   %.3f s analysed, %s\n",
           static_cast<unsigned long long>(r.before.framesPlayed), kDemoBlockSize,
           r.before.lostFrames, double(r.before.live.seconds),
           r.before.live.reliable ? "reliable" : "not reliable");
    // The findings and the message both come from the state after "SUGGEST FIXES", before any
    // step, so they describe the mix as it was delivered to the plug-in.
    appendf(out, "   findings after \"SUGGEST FIXES\" (role %s):\n%s   editor: %s\n   -> %s\n\n",
           kProgramNames[kDemoRole], findingsText(r.suggested).c_str(),
           quotedMessage(r.suggested.message).c_str(), r.beforePicture.c_str());

    out += "3. the plug-in's choices, and fusion:\n";
    // Declared outside both loops because section 4 goes on where section 3 stops. The steps must
    // therefore come with the listener's last: a plug-in or preset step after the first listener
    // step would be printed among the listener's choices.
    size_t i = 0;
    for (; i < r.steps.size() && r.steps[i].chooser != DemoChooser::Listener; ++i)
    {
        const DemoStep& step = r.steps[i];
        // Listener steps have already ended the loop, so the other branch is the preset, whose
        // values do not come from the diagnosis.
        if (step.chooser == DemoChooser::PlugIn)
            appendf(out, "   \"%s\" applied what \"SUGGEST FIXES\" preselected (%s): %s\n",
                   step.command.c_str(), titleList(step.chosen).c_str(),
                   changesLine(step, settingsBefore(r, i)).c_str());
        else
            appendf(out, "   \"%s\", fixed values that read no diagnosis: %s\n",
                   step.command.c_str(), changesLine(step, settingsBefore(r, i)).c_str());
        appendf(out, "   editor: %s\n", quotedMessage(step.message).c_str());
    }
    out += "\n4. the listener's choices: the review proposals, left unselected for the ear; a "
           "listener\n   who agrees with one clicks its row, then \"APPLY SELECTED\":\n";
    // The first loop ran through all the steps without meeting a listener step, which also covers
    // a result with no steps.
    if (i == r.steps.size())
        out += "   none: this diagnosis left nothing for the listener\n";
    for (; i < r.steps.size(); ++i)
    {
        const DemoStep& step = r.steps[i];
        appendf(out, "   %s: %s\n   editor: %s\n", titleList(step.chosen).c_str(),
               changesLine(step, settingsBefore(r, i)).c_str(),
               quotedMessage(step.message).c_str());
    }

    // States the span of the live figures, since the file rows at the bottom of the same table
    // cover the whole render.
    appendf(out,
           "\n5. after each step, the whole mix rendered through the plug-in and the render "
           "analysed live\n   (the plug-in's live analysis of the first %.0f s of each):\n%s",
           double(AnalysisEngine::kLiveLimitSeconds), stepTable(r).c_str());
    // A share can rise without its region getting louder: with low, mid and high energy of 50, 30
    // and 20, halving the low part leaves 75, and the high share goes from 0.20 to about 0.27.
    appendf(out,
           "\n   what each chosen proposal is for, and what it did:\n%s"
           "   (the shares are parts of the whole spectrum: a cut in one region raises the "
           "others;\n   \"INTENSIDAD\", here %s %%, scales the cuts the review proposals set: "
           "they are cautious\n   starting points, to be turned up by ear)\n",
           aimsText(r).c_str(), formatValue(r.applied[kParamIntensity]).c_str());
    appendf(out,
           "\n   against a streaming delivery target, %.0f LUFS with true peaks under %.0f dBTP "
           "after its\n   normaliser (the file figures are the whole render's):\n%s",
           kDemoDeliveryTarget.targetLufs, kDemoDeliveryTarget.ceilingDbtp, deliveryText(r).c_str());
    // These are peaks of the input and output files as wholes, so they can exceed the sample peaks
    // in the table, which come from the live span.
    appendf(out,
           "   sample peaks of the whole files: before %s, after %s\n   -> %s (after the last "
           "step)\n\n",
           dbfs(r.peaks.input).c_str(), dbfs(r.peaks.output).c_str(), r.afterPath.c_str());
    // Uses the state diagnosed on the processed mix, not the one the steps started from. The
    // remark about the white line makes sense only with a picture, so it depends on drewPictures.
    appendf(out,
           "6. live analysis of after.wav, with before.wav imported as the reference:\n"
           "   findings after \"SUGGEST FIXES\":\n%s   -> %s%s\n\n",
           findingsText(r.afterState).c_str(), r.afterPicture.c_str(),
           r.drewPictures ? " (the white line is the original, levelled to the processed mix's RMS)"
                          : "");
    appendf(out,
           "7. the report: %s\n\ndone in %.1f s; the files are in %s:\n"
           "  before.wav          the synthesised mix\n"
           "  after.wav           the mix processed by the plug-in, after the last step\n"
           "  report.json         both analyses, the findings, every step with its settings "
           "and\n                      measurements, the differences\n",
           r.reportPath.c_str(), r.elapsedSeconds, r.folder.c_str());
    // Pictures are optional, so the two names are listed only when they were drawn.
    if (r.drewPictures)
        out += "  editor-before.png   the editor after \"SUGGEST FIXES\" on the mix\n"
               "  editor-after.png    the editor on the processed mix, the original as the "
               "reference\n";
    return out;
}

// Holds the whole run in one object. Consumers read it by key, so renaming a key here, or in a
// helper it calls, changes the format of report.json.
std::string demoReportJson(const DemoResult& r)
{
    JsonWriter json;
    json.beginObject();
    json.key("version").value(kVersionText);
    json.key("mix").beginObject();
    json.key("file").value(r.beforePath);
    json.key("seconds").value(kDemoSeconds);
    json.key("sampleRate").value(kDemoSampleRate);
    json.key("seed").value(static_cast<int64_t>(kDemoSeed));
    json.key("resonanceHz").value(kDemoResonanceHz);
    json.key("peakDbfs").value(kDemoPeakDbfs);
    json.endObject();
    json.key("role").value(kDemoRole);
    json.key("roleName").value(kProgramNames[kDemoRole]);
    json.key("before").beginObject();
    writeSnapshotObject(json, "snapshot", r.before.live);
    json.key("lostFrames").value(r.before.lostFrames);
    // The diagnosis is written in English here, while the text report quotes the plug-in's
    // language; the message below stays as the plug-in gave it.
    writeDiagnosisJson(json, r.suggested, Language::English);
    json.key("message").value(r.suggested.message);
    json.endObject();
    // A short record of what was sent and answered, one entry per step. "steps" near the end has
    // entries in the same order, with settings and measurements added.
    json.key("applied").beginArray();
    for (const DemoStep& step : r.steps)
        writeChangesObject(json, step.command.c_str(), step.changes, step.message);
    json.endArray();
    json.key("settings").beginObject();
    // As in writeStepObject, the loop covers the input parameters alone, keyed by symbol rather
    // than by index.
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        json.key(kParameters[i].symbol).value(r.applied[i]);
    json.endObject();
    json.key("render").beginObject();
    json.key("file").value(r.afterPath);
    json.key("inputPeakDbfs").value(dbOf(r.peaks.input));
    json.key("outputPeakDbfs").value(dbOf(r.peaks.output));
    json.endObject();
    json.key("after").beginObject();
    writeSnapshotObject(json, "snapshot", r.after.live);
    json.key("lostFrames").value(r.after.lostFrames);
    json.key("referenceStatus").value(r.after.referenceStatus);
    writeDiagnosisJson(json, r.afterState, Language::English);
    json.endObject();
    // The comparison writer adds several keys of its own, so it gets an object to itself; the
    // loudness differences that follow go straight into the top-level object. Without steps there
    // is no last render to compare, and those keys are left out.
    json.key("comparison").beginObject();
    writeComparisonJson(json, r.comparison);
    json.endObject();
    // The whole files' delivery figures, after minus before, as compare gives them.
    if (!r.steps.empty())
        writeLoudnessDifferencesJson(json, r.unprocessed.loudness, r.steps.back().measured.loudness);
    // Both keys are written whether or not pictures were drawn, so the shape of the object does
    // not depend on it.
    json.key("pictures").beginObject();
    json.key("before").value(r.beforePicture);
    json.key("after").value(r.afterPicture);
    json.endObject();
    // The starting point for the first step's "changeFromPrevious", in the same form as the
    // "measured" object of a step.
    writeMeasurementObject(json, "unprocessed", r.unprocessed);
    json.key("steps").beginArray();
    for (size_t i = 0; i < r.steps.size(); ++i)
        writeStepObject(json, r, i);
    json.endArray();
    json.endObject();
    return json.str();
}

} // namespace velmora::tool
