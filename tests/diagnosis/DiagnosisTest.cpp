// The diagnosis rules: thresholds and their precision, the evidence gate, the packing of rows,
// the role's effect, and the exact content of every row.
#include "Diagnosis.hpp"
#include "Snapshots.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{

// Copies the titles of the first `count` entries, in order, so one comparison checks the number of
// rows, their order and the absence of gaps. Entries past `count` are not looked at; the seven-row
// test checks the spare one itself.
std::vector<std::string> titles(const DiagnosisResult& result)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < result.count; ++i)
        out.emplace_back(result.findings[i].title);
    return out;
}

// The adjacent float in the direction of larger values, the smallest step a threshold test can
// take. For a negative value that means towards zero: above(-0.1f) is about -0.099999994, a
// slightly louder peak.
float above(float v)
{
    return std::nextafter(v, 1e9f);
}
// The adjacent float towards smaller values, so a negative argument grows in magnitude:
// below(-3.0f) lies just outside a limit of -3, while below(3.0f) lies just inside one of 3.
float below(float v)
{
    return std::nextafter(v, -1e9f);
}

using Titles = std::vector<std::string>;
// A snapshot that trips no rule still yields one row, so "nothing found" is this title and not an
// empty list.
const Titles kCalm = {"MIX HEALTH"};

// One run of the rules: `change` edits a fresh calm snapshot, `role` goes to diagnose, and
// `expected` is the complete list of titles, so a rule that fires unasked fails the case as surely
// as one that stays quiet.
struct RuleCase
{
    const char* name;
    std::function<void(AnalysisSnapshot&)> change;
    int32_t role;
    Titles expected;
};

TEST(DiagnosisRules, ThresholdsAreStrictAndKeepTheirPrecision)
{
    // The nearest floats decide which side a case falls on. 0.57f is about 0.569999993 and its
    // upper neighbour 0.570000052, so the step between them crosses 0.57. 0.23f is about
    // 0.230000004, already past 0.23, and -0.15f is about -0.150000006, already below -0.15.
    // Moving a threshold or changing the precision of its comparison shifts these expectations.
    const RuleCase cases[] = {
        // Shares and the peak threshold compare in double: 0.57f and -0.1f lie below their
        // decimal thresholds, so the float nearest the threshold writes nothing...
        {"lowShare at 0.57", [](AnalysisSnapshot& s) { s.lowShare = 0.57f; }, 0, kCalm},
        {"lowShare above", [](AnalysisSnapshot& s) { s.lowShare = above(0.57f); }, 0, {"LOW END"}},
        {"lowShare below", [](AnalysisSnapshot& s) { s.lowShare = below(0.57f); }, 0, kCalm},
        {"peak at -0.1", [](AnalysisSnapshot& s) { s.samplePeakDbfs = -0.1f; }, 0, kCalm},
        {"peak above", [](AnalysisSnapshot& s) { s.samplePeakDbfs = above(-0.1f); }, 0, {"PICOS"}},
        {"peak below", [](AnalysisSnapshot& s) { s.samplePeakDbfs = below(-0.1f); }, 0, kCalm},
        // ...while -0.15f and 0.23f lie beyond theirs, so the nearest float already writes a row,
        // which a single-precision comparison would miss.
        {"correlation at -0.15",
         [](AnalysisSnapshot& s) { s.correlation = -0.15f; },
         0,
         {"ESTEREO"}},
        {"correlation above", [](AnalysisSnapshot& s) { s.correlation = above(-0.15f); }, 0, kCalm},
        {"correlation below",
         [](AnalysisSnapshot& s) { s.correlation = below(-0.15f); },
         0,
         {"ESTEREO"}},
        {"highShare at 0.23", [](AnalysisSnapshot& s) { s.highShare = 0.23f; }, 1, {"VOCAL"}},
        {"highShare above", [](AnalysisSnapshot& s) { s.highShare = above(0.23f); }, 2, {"VOCAL"}},
        {"highShare below", [](AnalysisSnapshot& s) { s.highShare = below(0.23f); }, 1, kCalm},
        // Whole-number dB thresholds, single precision.
        {"resonance at 7", [](AnalysisSnapshot& s) { s.resonanceDb = 7.0f; }, 0, kCalm},
        {"resonance above",
         [](AnalysisSnapshot& s) { s.resonanceDb = above(7.0f); },
         0,
         {"RESONANCIAS"}},
        {"resonance below", [](AnalysisSnapshot& s) { s.resonanceDb = below(7.0f); }, 0, kCalm},
        {"balance at 3", [](AnalysisSnapshot& s) { s.balanceDb = 3.0f; }, 0, kCalm},
        {"balance at -3", [](AnalysisSnapshot& s) { s.balanceDb = -3.0f; }, 0, kCalm},
        {"balance above 3",
         [](AnalysisSnapshot& s) { s.balanceDb = above(3.0f); },
         0,
         {"BALANCE L/R"}},
        {"balance below -3",
         [](AnalysisSnapshot& s) { s.balanceDb = below(-3.0f); },
         0,
         {"BALANCE L/R"}},
        {"balance just inside 3", [](AnalysisSnapshot& s) { s.balanceDb = below(3.0f); }, 0, kCalm},
        {"balance right louder",
         [](AnalysisSnapshot& s) { s.balanceDb = -4.0f; },
         0,
         {"BALANCE L/R"}},
        {"crest at 5", [](AnalysisSnapshot& s) { s.crestDb = 5.0f; }, 0, kCalm},
        {"crest below", [](AnalysisSnapshot& s) { s.crestDb = below(5.0f); }, 0, {"DINAMICA"}},
        {"crest above", [](AnalysisSnapshot& s) { s.crestDb = above(5.0f); }, 0, kCalm},
        // The role matters to the vocal rule only.
        {"bright mix role 0", [](AnalysisSnapshot& s) { s.highShare = 0.5f; }, 0, kCalm},
        {"bright mix role 3", [](AnalysisSnapshot& s) { s.highShare = 0.5f; }, 3, kCalm},
        {"bright mix role 5", [](AnalysisSnapshot& s) { s.highShare = 0.5f; }, 5, kCalm},
        // Rows are packed in rule order, never left empty between findings.
        {"only stereo and peaks",
         [](AnalysisSnapshot& s)
         {
             // Two rules that are not neighbours: balance lies between them in rule order and
             // stays quiet, so the peak row has to move up to index 1.
             s.correlation = -0.5f;
             s.samplePeakDbfs = 0.5f;
         },
         0,
         {"ESTEREO", "PICOS"}},
    };
    for (const RuleCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts from its own calm snapshot, so a change made by one case cannot trip a
        // rule in the next.
        AnalysisSnapshot s = calmSnapshot();
        c.change(s);
        const DiagnosisResult result = diagnose(s, c.role);
        // Holds for the kCalm cases too: evidence depends on the snapshot being reliable, not on a
        // fault having been found.
        EXPECT_TRUE(result.hasEvidence);
        EXPECT_EQ(titles(result), c.expected);
    }
}

// Puts one figure beyond the limit of each of the seven rules, for example a crest of 3 under the
// limit of 5 and a balance of -5 outside ±3. The high share of 0.35 yields its row for roles 1 and
// 2 alone. A new rule needs a figure here, and the row tests below then need its row.
AnalysisSnapshot everythingWrong()
{
    AnalysisSnapshot s = calmSnapshot();
    s.lowShare = 0.6f;
    s.resonanceDb = 10.0f;
    s.resonanceHz = 250.0f;
    s.correlation = -0.4f;
    s.balanceDb = -5.0f;
    s.samplePeakDbfs = 0.3f;
    s.crestDb = 3.0f;
    s.highShare = 0.35f;
    return s;
}

TEST(DiagnosisRules, AllSevenRowsForAVocalRoleWithTheirExactContent)
{
    struct Row
    {
        const char* title;
        const char* text;
        float frequency;
        Confidence confidence;
        bool actionable;
        const char* tag;
    };
    // Confidence and `actionable` are independent: the stereo and peak rows are both High, yet the
    // peak row alone of the two is actionable. The 250 Hz of the resonance row is the snapshot's
    // resonanceHz, whereas 130 and 6000 match no figure in the snapshot.
    const Row expected[] = {
        {"LOW END", "Predominio de graves. Escucha si es intencional antes de reducirlos.", 130.0f,
         Confidence::Review, true, "OIR"},
        {"RESONANCIAS",
         "Pico en el espectro acumulado: puede ser una nota musical. Compruebalo escuchando.",
         250.0f, Confidence::Review, true, "OIR"},
        {"ESTEREO", "Correlacion negativa: revisa la perdida de elementos al escuchar en mono.",
         0.0f, Confidence::High, false, "ALTA"},
        {"BALANCE L/R",
         "Diferencia de energia entre canales. Puede ser panoramizacion intencional.", 0.0f,
         Confidence::High, false, "ALTA"},
        {"PICOS",
         "Picos de muestra cercanos o superiores a 0 dBFS. Reduce el nivel y revisa clipping.",
         0.0f, Confidence::High, true, "ALTA"},
        {"DINAMICA",
         "Crest factor bajo; no demuestra sobrecompresion. No se propone comprimir mas.", 0.0f,
         Confidence::Review, false, "REVISAR"},
        {"VOCAL", "Energia alta elevada; escucha eses, respiraciones y brillo antes de intervenir.",
         6000.0f, Confidence::Review, true, "OIR"},
    };
    const DiagnosisResult result = diagnose(everythingWrong(), 1);
    // Fatal on a mismatch, because the loop below reads seven entries and would otherwise report a
    // string of misleading differences.
    ASSERT_EQ(result.count, 7u);
    EXPECT_TRUE(result.hasEvidence);
    for (uint32_t i = 0; i < 7; ++i)
    {
        SCOPED_TRACE(expected[i].title);
        const Finding& f = result.findings[i];
        EXPECT_STREQ(f.title, expected[i].title);
        EXPECT_STREQ(f.text, expected[i].text);
        EXPECT_EQ(f.frequency, expected[i].frequency);
        EXPECT_EQ(f.confidence, expected[i].confidence);
        EXPECT_EQ(f.actionable, expected[i].actionable);
        EXPECT_STREQ(findingTag(f), expected[i].tag);
    }
    // The entry after the last row must read as blank. Its strings have to be empty rather than
    // null, since EXPECT_STREQ tells a null pointer from "".
    const Finding& spare = result.findings[7];
    EXPECT_STREQ(spare.title, "");
    EXPECT_STREQ(spare.text, "");
    EXPECT_EQ(spare.frequency, 0.0f);
    EXPECT_EQ(spare.confidence, Confidence::None);
    EXPECT_FALSE(spare.actionable);
}

TEST(DiagnosisRules, OtherRolesGetTheFirstSixOnly)
{
    const Titles six = {"LOW END", "RESONANCIAS", "ESTEREO", "BALANCE L/R", "PICOS", "DINAMICA"};
    // Together with the role 1 test above and the role 2 check below, this covers roles 0 to 5 on
    // the same snapshot.
    for (const int32_t role : {0, 3, 4, 5})
    {
        SCOPED_TRACE(role);
        EXPECT_EQ(titles(diagnose(everythingWrong(), role)), six);
    }
    Titles seven = six;
    seven.emplace_back("VOCAL");
    EXPECT_EQ(titles(diagnose(everythingWrong(), 2)), seven);
}

TEST(DiagnosisRules, EvidenceGateStopsEveryOtherRule)
{
    // Starts from a snapshot that would give seven rows for role 1, then clears `reliable`, so the
    // single row that comes back can be due to nothing but the gate. The peak and the correlation
    // are pushed further to show that severity does not open it.
    AnalysisSnapshot loud = everythingWrong();
    loud.reliable = false;
    loud.samplePeakDbfs = 3.0f;
    loud.correlation = -0.8f;
    for (const AnalysisSnapshot& s : {emptySnapshot(), loud})
    {
        const DiagnosisResult result = diagnose(s, 1);
        ASSERT_EQ(result.count, 1u);
        EXPECT_FALSE(result.hasEvidence);
        const Finding& f = result.findings[0];
        EXPECT_STREQ(f.title, "ANALISIS");
        EXPECT_STREQ(f.text,
                     "Reproduce al menos 6 segundos con audio; aun no hay evidencia suficiente.");
        EXPECT_EQ(f.frequency, 0.0f);
        EXPECT_EQ(f.confidence, Confidence::None);
        EXPECT_FALSE(f.actionable);
        EXPECT_STREQ(findingTag(f), "REVISAR");
        // With evidence, a peak this far over -0.1 dBFS would pull the output target below zero,
        // and a low share of 0.6 would raise the low target. Both staying at 0 shows that the gate
        // holds back the targets as well as the rows.
        EXPECT_EQ(result.targets[kParamOutput], 0.0f) << "no proposal without evidence";
        EXPECT_EQ(result.targets[kParamLow], 0.0f);
    }
}

TEST(DiagnosisRules, HealthyMixGivesOneReviewRow)
{
    const DiagnosisResult result = diagnose(calmSnapshot(), 0);
    ASSERT_EQ(result.count, 1u);
    EXPECT_TRUE(result.hasEvidence);
    const Finding& f = result.findings[0];
    EXPECT_STREQ(f.title, "MIX HEALTH");
    EXPECT_STREQ(f.text,
                 "No se encontro evidencia suficiente para proponer una correccion automatica.");
    // Review, where the row for missing evidence carries None. The tag is the same for both, so
    // confidence and `hasEvidence` are what tell the two apart.
    EXPECT_EQ(f.confidence, Confidence::Review);
    EXPECT_FALSE(f.actionable);
    EXPECT_STREQ(findingTag(f), "REVISAR");
}

TEST(FindingTag, ListeningFrequencyWinsOverConfidence)
{
    // A frequency above zero decides the tag before confidence is considered: the same High
    // finding reads "OIR" at 100 Hz and "ALTA" at 0 Hz. Without a frequency, Review and None share
    // "REVISAR", and being actionable does not change that.
    EXPECT_STREQ(findingTag(Finding{"X", "", 100.0f, Confidence::High, false}), "OIR");
    EXPECT_STREQ(findingTag(Finding{"X", "", 0.0f, Confidence::High, false}), "ALTA");
    EXPECT_STREQ(findingTag(Finding{"X", "", 0.0f, Confidence::Review, true}), "REVISAR");
    EXPECT_STREQ(findingTag(Finding{"X", "", 0.0f, Confidence::None, false}), "REVISAR");
}

} // namespace
