// Findings and proposals from one analysis snapshot: the health list the editor shows and the
// parameter targets it may apply. A pure function of the snapshot and the role; it keeps no
// state, takes no lock and allocates nothing, so any thread may call it (the editor calls it on
// its own thread, on its private copy of the live snapshot).
#pragma once

#include "AnalysisSnapshot.hpp"
#include "Parameters.hpp"

#include <array>
#include <cstdint>

namespace velmora
{

enum class Confidence : uint8_t
{
    None = 0,
    Review = 1,
    High = 2,
};

// One row of the health list. Titles and texts are constant strings the row only refers to.
struct Finding
{
    const char* title = "";
    const char* text = "";
    float frequency = 0.0f; // listening frequency of the area, Hz; 0 when it has none
    Confidence confidence = Confidence::None;
    bool actionable = false; // carries a proposal that can be selected and applied
};

// Room for one more row than the rules can write.
constexpr uint32_t kMaxFindings = 8;

struct DiagnosisResult
{
    std::array<Finding, kMaxFindings> findings{};
    uint32_t count = 0; // rows in use; 0 before the first diagnosis and after a clear
    ParameterSet targets = defaultParameterSet();
    bool hasEvidence = false;
};

// The area titles; applying identifies an area by its row's title.
namespace area
{
constexpr const char* kAnalysis = "ANALISIS";
constexpr const char* kLowEnd = "LOW END";
constexpr const char* kResonances = "RESONANCIAS";
constexpr const char* kStereo = "ESTEREO";
constexpr const char* kBalance = "BALANCE L/R";
constexpr const char* kPeaks = "PICOS";
constexpr const char* kDynamics = "DINAMICA";
constexpr const char* kVocal = "VOCAL";
constexpr const char* kMixHealth = "MIX HEALTH";
} // namespace area

// The parameters an actionable area sets, in the order they are applied.
struct ProposalArea
{
    const char* title;
    std::array<uint32_t, 2> parameters;
    uint32_t parameterCount;
};

constexpr std::array<ProposalArea, 4> kProposalAreas = {{
    {area::kLowEnd, {kParamLow, 0}, 1},
    {area::kResonances, {kParamResHz, kParamResonance}, 2},
    {area::kPeaks, {kParamOutput, 0}, 1},
    {area::kVocal, {kParamEss, 0}, 1},
}};

// The area carrying a proposal with that title, or nullptr for areas without one.
const ProposalArea* findProposalArea(const char* title);

// The role's rule reads only the role; `targets` starts from the defaults with this role.
DiagnosisResult diagnose(const AnalysisSnapshot& snapshot, int32_t role);

// The tag the health list shows at the end of a row: "OIR", "ALTA" or "REVISAR".
const char* findingTag(const Finding& finding);

} // namespace velmora
