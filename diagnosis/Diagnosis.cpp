/*
 * Turns one analysis snapshot and a role into rows of findings plus a set of parameter targets.
 * The rules run in a fixed order and each appends at most one row, so that order is also the order
 * of the list. A rule whose row is actionable also writes its targets; the parameters it does not
 * touch keep their defaults. An unreliable snapshot ends the run before any measurement is judged.
 */
#include "Diagnosis.hpp"

#include "Roles.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora
{

namespace
{

// The share and level thresholds are decimal fractions that no float holds exactly; they are
// compared in double against the widened field. The dB thresholds are whole numbers, exact in
// single precision.
constexpr double kLowShareLimit = 0.57;
constexpr float kResonanceLimitDb = 7.0f;
constexpr double kCorrelationLimit = -0.15;
constexpr float kBalanceLimitDb = 3.0f;
constexpr double kPeakLimitDbfs = -0.1;
constexpr float kCrestLimitDb = 5.0f;
constexpr double kHighShareLimit = 0.23;

// Caps of the proposals: cautious first steps, far below what the parameters allow.
constexpr float kLowTargetMax = 45.0f;
constexpr float kResonanceTargetMax = 2.5f;
constexpr float kPeakHeadroomDb = -1.0f;
constexpr float kEssTarget = 30.0f;

// Does no bounds check: the seven measurement rules can fill seven of the eight slots, and the
// fallback row is written only when they wrote none. A new rule must keep within kMaxFindings.
void addRow(DiagnosisResult& result, const char* title, const char* text, float frequency,
            Confidence confidence, bool actionable)
{
    result.findings[result.count] = Finding{title, text, frequency, confidence, actionable};
    ++result.count;
}

} // namespace

const ProposalArea* findProposalArea(const char* title)
{
    if (title == nullptr)
        return nullptr;
    // Compares the characters, not the pointers, since equal string literals in different
    // translation units may have different addresses.
    for (const ProposalArea& proposal : kProposalAreas)
        if (std::strcmp(proposal.title, title) == 0)
            return &proposal;
    return nullptr;
}

DiagnosisResult diagnose(const AnalysisSnapshot& s, int32_t role)
{
    DiagnosisResult result;
    result.targets[kParamRole] = static_cast<float>(role);

    if (!s.reliable)
    {
        addRow(result, area::kAnalysis,
               "Reproduce al menos 6 segundos con audio; aun no hay evidencia suficiente.", 0.0f,
               Confidence::None, false);
        return result;
    }
    // Stays true even when no rule fires, which tells a quiet result from an unreliable one.
    result.hasEvidence = true;

    if (static_cast<double>(s.lowShare) > kLowShareLimit)
    {
        addRow(result, area::kLowEnd,
               "Predominio de graves. Escucha si es intencional antes de reducirlos.", 130.0f,
               Confidence::Review, true);
        const float excess = s.lowShare - static_cast<float>(kLowShareLimit);
        // A share of 0.67 is 0.10 over the limit and proposes 15 %; the cap of 45 is reached at
        // 0.87.
        result.targets[kParamLow] = std::clamp(excess * 150.0f, 0.0f, kLowTargetMax);
    }
    if (s.resonanceDb > kResonanceLimitDb)
    {
        addRow(result, area::kResonances,
               "Pico en el espectro acumulado: puede ser una nota musical. Compruebalo "
               "escuchando.",
               s.resonanceHz, Confidence::Review, true);
        result.targets[kParamResHz] = std::clamp(s.resonanceHz, 60.0f, 12000.0f);
        // One fifth of the excess: a 12 dB peak proposes 1 dB, and from 19.5 dB on the cap of 2.5
        // holds.
        result.targets[kParamResonance] =
            std::clamp((s.resonanceDb - kResonanceLimitDb) * 0.2f, 0.0f, kResonanceTargetMax);
    }
    if (static_cast<double>(s.correlation) < kCorrelationLimit)
        addRow(result, area::kStereo,
               "Correlacion negativa: revisa la perdida de elementos al escuchar en mono.", 0.0f,
               Confidence::High, false);
    if (std::fabs(s.balanceDb) > kBalanceLimitDb)
        addRow(result, area::kBalance,
               "Diferencia de energia entre canales. Puede ser panoramizacion intencional.", 0.0f,
               Confidence::High, false);
    if (static_cast<double>(s.samplePeakDbfs) > kPeakLimitDbfs)
    {
        addRow(result, area::kPeaks,
               "Picos de muestra cercanos o superiores a 0 dBFS. Reduce el nivel y revisa "
               "clipping.",
               0.0f, Confidence::High, true);
        // Brings the measured peak to -1 dBFS: a peak of +0.5 gives -1.5 dB.
        result.targets[kParamOutput] = std::min(kPeakHeadroomDb - s.samplePeakDbfs, 0.0f);
    }
    if (s.crestDb < kCrestLimitDb)
        addRow(result, area::kDynamics,
               "Crest factor bajo; no demuestra sobrecompresion. No se propone comprimir mas.",
               0.0f, Confidence::Review, false);
    if ((role == kRoleLeadVocal || role == kRoleBacking) &&
        static_cast<double>(s.highShare) > kHighShareLimit)
    {
        addRow(result, area::kVocal,
               "Energia alta elevada; escucha eses, respiraciones y brillo antes de intervenir.",
               6000.0f, Confidence::Review, true);
        // A fixed step, not scaled by how far the share exceeds the limit.
        result.targets[kParamEss] = kEssTarget;
    }

    if (result.count == 0)
        addRow(result, area::kMixHealth,
               "No se encontro evidencia suficiente para proponer una correccion automatica.", 0.0f,
               Confidence::Review, false);
    return result;
}

const char* findingTag(const Finding& finding)
{
    // Frequency is tested first, so a row with a listening frequency shows "OIR" whatever its
    // confidence.
    if (finding.frequency > 0.0f)
        return "OIR";
    return finding.confidence >= Confidence::High ? "ALTA" : "REVISAR";
}

} // namespace velmora
