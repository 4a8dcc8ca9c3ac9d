/*
 * Turns pointer events and idle ticks into parameter edits, engine commands and messages, with
 * `record` as the shared state. A press is scaled to design units in `onMouse`, matched to a
 * region in `pressAt`, and ends in an action that may write through `commitParameter` or open a
 * knob drag. On idle ticks `uiIdle` copies the engine's values over the mirror in `record.params`.
 * Proposals need a diagnosis first: `suggestFixes` fills the findings, targets and selection that
 * `applySelected` reads. Undoable actions call `pushHistory` before their first write.
 */
#include "EditorWorkflow.hpp"

#include "Roles.hpp"

#include <algorithm>
#include <cmath>

namespace velmora
{

namespace
{

constexpr const char* kMessageLostSamples =
    "El analisis perdio muestras. Repite con menos carga de CPU; no apliques propuestas.";
constexpr const char* kMessagePreselection =
    "Solo se preseleccionan ajustes de alta confianza. Escucha y elige los demas.";
constexpr const char* kMessageNoEvidence =
    "Falta audio representativo; analiza al menos 6 segundos.";
constexpr const char* kMessageApplyRefused = "Primero analiza y solicita propuestas.";
constexpr const char* kMessageApplied =
    "Propuestas seleccionadas aplicadas. Compara al mismo nivel.";
constexpr const char* kMessageFusion =
    "FUSION es un punto de partida creativo; ajustalo escuchando. No separa voces.";
constexpr const char* kMessageHistoryEnd = "No hay mas cambios en esa direccion.";
constexpr const char* kMessageReset =
    "Procesamiento reiniciado; diagnostico conservado para comparar.";
constexpr const char* kMessageAnalysis =
    "Reproduce 12 segundos representativos en el DAW. Minimo para propuestas: 6 segundos.";
constexpr const char* kMessageRegion =
    "Escucha de region: pulsa SALIR DE ESCUCHA para volver a la mezcla.";
constexpr const char* kMessageReference =
    "Analizando referencia WAV (hasta 60 s). No modifica tu audio.";

constexpr const char* kReferenceBrowserTitle = "Referencia WAV PCM / float";

struct FusionStep
{
    uint32_t parameter;
    float backing; // role 2
    float lead;    // every other role
};

// Presence, depth and width depend on the role; ess and glue get the same value either way.
constexpr std::array<FusionStep, 5> kFusion = {{
    {kParamPresence, 18.0f, 22.0f},
    {kParamEss, 30.0f, 30.0f},
    {kParamGlue, 25.0f, 25.0f},
    {kParamDepth, 18.0f, 5.0f},
    {kParamWidth, 110.0f, 100.0f},
}};

// Knob drag resolution: 180 design units sweep a whole range, except where that would be far
// too coarse to place a cut on a resonance.
constexpr float kDragUnitsPerRange = 180.0f;
constexpr float kResHzDragStep = 20.0f;
constexpr float kResonanceDragStep = 0.03f;

bool inside(const ButtonRect& r, float x, float y)
{
    return x >= r.x && x <= r.right() && y >= r.y && y <= r.bottom();
}

// Value change per design unit of vertical travel: a 0 to 100 range moves about 0.56 per unit,
// while ten units shift the resonance frequency by 200 and the resonance by 0.3.
float dragStep(uint32_t index)
{
    if (index == kParamResHz)
        return kResHzDragStep;
    if (index == kParamResonance)
        return kResonanceDragStep;
    return (kParameters[index].maxValue - kParameters[index].minValue) / kDragUnitsPerRange;
}

} // namespace

EditorWorkflow::EditorWorkflow(EditorHost& editorHost) : host(editorHost)
{
    // The history never holds more than its capacity, so steps never reallocate.
    record.undoStack.reserve(kHistoryCapacity + 1);
    record.redoStack.reserve(kHistoryCapacity + 1);
}

int32_t EditorWorkflow::role() const
{
    return roleOf(record.params[kParamRole]);
}

// Only the mirror changes, nothing is sent back to the host, so a notification cannot echo. Meters
// are accepted too; an index beyond the table or a non-finite value leaves the mirror as it was.
void EditorWorkflow::parameterChanged(uint32_t index, float value)
{
    if (index < kParameterCount && std::isfinite(value))
        record.params[index] = clampParameter(index, value);
    host.repaint();
}

// Without an engine this only repaints. The mirror is overwritten even during a drag, which does
// no harm to the drag because `onMotion` works from the value stored at its start.
void EditorWorkflow::uiIdle(const EngineView* engine)
{
    if (engine != nullptr)
    {
        record.liveSnapshot = engine->getAnalysisSnapshot();
        record.referenceSnapshot = engine->getReferenceSnapshot();
        record.referenceStatus = engine->getReferenceStatus();
        record.analysisActive = engine->isAnalysisActive();
        for (uint32_t i = 0; i < kParameterCount; ++i)
            record.params[i] = engine->readParameter(i);
        // Repeated on every tick: a command's message must not hide that the evidence is bad.
        if (engine->hasLostSamples() != 0)
            record.message = kMessageLostSamples;
    }
    host.repaint();
}

bool EditorWorkflow::onMouse(uint32_t button, bool press, double x, double y, uint32_t width,
                             uint32_t height)
{
    // Checked before the button and the window size, so that any release closes an open gesture.
    if (!press)
        return endDrag();
    if (button != kPrimaryButton || width == 0 || height == 0)
        return false;
    const float designX = static_cast<float>(x) * kDesignWidth / static_cast<float>(width);
    const float designY = static_cast<float>(y) * kDesignHeight / static_cast<float>(height);
    return pressAt(designX, designY);
}

bool EditorWorkflow::onMotion(double x, double y, uint32_t width, uint32_t height)
{
    if (record.dragParameter < 0)
    {
        // Outside a drag the pointer only points: at a spectrum band, or at nothing.
        const int32_t band =
            width == 0 || height == 0
                ? -1
                : spectrumBandAt(static_cast<float>(x) * kDesignWidth / static_cast<float>(width),
                                 static_cast<float>(y) * kDesignHeight / static_cast<float>(height),
                                 kBandCount);
        // Repaints only when the band changes, not on each pointer move.
        if (band != record.hoverBand)
        {
            record.hoverBand = band;
            host.repaint();
        }
        return false;
    }
    if (height == 0)
        return false;
    const auto index = static_cast<uint32_t>(record.dragParameter);
    const float designY = static_cast<float>(y) * kDesignHeight / static_cast<float>(height);
    // Measured from the start of the drag, not from the last move, so rounding does not add up.
    // Design y grows downwards, hence upward motion raises the value: from 50 on a 0 to 100 range,
    // 18 units up gives 60.
    const float value = clampParameter(index, record.dragStartValue +
                                                (record.dragStartY - designY) * dragStep(index));
    record.params[index] = value;
    // No gesture calls here: `startDrag` opened the gesture and `endDrag` closes it.
    host.setParameterValue(index, value);
    host.repaint();
    return true;
}

void EditorWorkflow::uiFileBrowserSelected(const char* filename)
{
    // An empty path is no choice either: passed on, it would clear the loaded reference.
    if (filename == nullptr || filename[0] == '\0')
    {
        record.referenceBrowsePending = false;
        return;
    }
    // A path counts only as the answer to a browse this editor started, and the flag is cleared so
    // that one browse accepts one path.
    if (!record.referenceBrowsePending)
        return;
    record.referenceBrowsePending = false;
    host.setState(kStateKeys[kStateReference], filename);
    record.message = kMessageReference;
}

bool EditorWorkflow::pressAt(float x, float y)
{
    // A press while a drag is still open means its release never arrived; the host must not be
    // left with a gesture that never ends.
    endDrag();

    if (inside(kReferenceButton, x, y))
    {
        referenceBrowse();
        return true;
    }

    // The action row claims its height across the whole canvas, and the right panel its full block
    // of buttons, so a press in a gap between buttons is taken without effect.
    bool taken = false;
    if (y >= kRoleButton.y && y <= kRoleButton.bottom())
        taken = pressActionRow(x);
    else if (x >= kListLeft && x <= kListRight && y >= kListTop && y < kListBottom)
        taken = pressHealthList(x, y);
    else if (x >= kFusionButton.x && x <= kFusionButton.right() && y >= kFusionButton.y &&
             y <= kBypassButton.bottom())
        taken = pressRightPanel(x, y);
    else if (inside(kListenButton, x, y))
    {
        // The switches hold 0 or 1, so one minus the value toggles them.
        commitParameter(kParamListen, 1.0f - record.params[kParamListen]);
        taken = true;
    }
    else if (inside(kPageButton, x, y))
    {
        record.advancedPage = !record.advancedPage;
        taken = true;
    }
    if (taken)
    {
        host.repaint();
        return true;
    }

    // Knobs are tested last. Their centres are at least 102 units apart, more than twice the hit
    // radius, so at most one can match.
    for (uint32_t slot = 0; slot < kKnobSlotCount; ++slot)
    {
        const float dx = x - kKnobCentres[slot].x;
        const float dy = y - kKnobCentres[slot].y;
        if (dx * dx + dy * dy < kKnobHitRadius * kKnobHitRadius)
        {
            startDrag(slot, y);
            return true;
        }
    }
    return false;
}

bool EditorWorkflow::pressActionRow(float x)
{
    if (x >= kRoleButton.x && x <= kRoleButton.right())
    {
        pushHistory();
        const auto next = roleOf(record.params[kParamRole] + 1.0f) % kRoleCount;
        commitParameter(kParamRole, static_cast<float>(next));
    }
    else if (x >= kAnalyzeButton.x && x <= kAnalyzeButton.right())
        startOrStopAnalysis();
    else if (x >= kSuggestButton.x && x <= kSuggestButton.right())
        suggestFixes();
    else if (x >= kApplyButton.x && x <= kApplyButton.right())
        applySelected();
    else if (x >= kAutoFixButton.x && x <= kAutoFixButton.right())
        autoFix();
    return true;
}

bool EditorWorkflow::pressHealthList(float x, float y)
{
    // `pressAt` has already kept y at or below the list's top edge, so the difference is not
    // negative before the cast. A press 55 units below that edge gives 55 / 25 = 2.2, row 2.
    const auto row = static_cast<uint32_t>((y - kListTop) / kListRowHeight);
    if (row >= record.diagnosis.count)
        return true;
    const Finding& finding = record.diagnosis.findings[row];
    // A finding without a frequency has nothing to listen to, so a press at its right end toggles
    // the selection as well.
    if (x > kListListenX && finding.frequency > 0.0f)
        listenToRegion(finding.frequency);
    else
        toggleSelection(row);
    return true;
}

// `pressAt` guarantees the outer bounds, so the first branch needs no upper edge test and the last
// no lower one.
bool EditorWorkflow::pressRightPanel(float x, float y)
{
    if (y <= kFusionButton.bottom())
        smartFusion();
    else if (y >= kUndoButton.y && y <= kUndoButton.bottom())
        stepHistory(x > kRedoButton.x);
    else if (y >= kResetButton.y && y <= kResetButton.bottom())
        resetProcessing();
    else if (y >= kBeforeButton.y && y <= kBeforeButton.bottom())
    {
        const uint32_t index = x < kBeforeButton.right() ? kParamBefore : kParamMatch;
        commitParameter(index, 1.0f - record.params[index]);
    }
    else if (y >= kBypassButton.y)
        commitParameter(kParamBypass, 1.0f - record.params[kParamBypass]);
    return true;
}

void EditorWorkflow::startDrag(uint32_t slot, float y)
{
    const KnobPage& page = record.knobPages[record.advancedPage ? 1 : 0];
    const int32_t index = page[slot].parameter;
    // One entry before the gesture makes the whole drag a single undo step, however many values it
    // sends.
    pushHistory();
    record.dragParameter = index;
    record.dragStartY = y;
    record.dragStartValue = record.params[static_cast<uint32_t>(index)];
    host.editParameter(static_cast<uint32_t>(index), true);
}

// Returns false when no drag is open, so `pressAt` can call it unconditionally and a stray release
// is not reported as handled.
bool EditorWorkflow::endDrag()
{
    if (record.dragParameter < 0)
        return false;
    host.editParameter(static_cast<uint32_t>(record.dragParameter), false);
    record.dragParameter = -1;
    return true;
}

void EditorWorkflow::referenceBrowse()
{
    // Set before the call so that a selection delivered while the browser is being opened is still
    // accepted; a failed opening takes it back.
    record.referenceBrowsePending = true;
    if (!host.openFileBrowser(kReferenceBrowserTitle))
        record.referenceBrowsePending = false;
}

void EditorWorkflow::listenToRegion(float frequencyHz)
{
    // The frequency goes first, so listening does not start on the previous region.
    commitParameter(kParamListenHz, frequencyHz);
    commitParameter(kParamListen, 1.0f);
    record.message = kMessageRegion;
}

void EditorWorkflow::startOrStopAnalysis()
{
    // Whether the press starts or cancels depends on the state last read by `uiIdle`. The counter
    // gives each command a value different from the one before it.
    const char* key = kStateKeys[record.analysisActive ? kStateCancel : kStateAnalyze];
    ++record.analyzeCounter;
    host.setState(key, std::to_string(record.analyzeCounter).c_str());
    record.diagnosis = DiagnosisResult{};
    record.message = kMessageAnalysis;
}

// Refusing rows that are not actionable here, as `suggestFixes` does, lets `applySelected` rely on
// the selection alone.
void EditorWorkflow::toggleSelection(uint32_t row)
{
    if (row < record.diagnosis.count && record.diagnosis.findings[row].actionable)
        record.selected[row] = !record.selected[row];
}

void EditorWorkflow::suggestFixes()
{
    record.diagnosis = diagnose(record.liveSnapshot, role());
    // Runs over all slots, not just the findings present, so that marks from a longer earlier
    // diagnosis are cleared.
    for (uint32_t i = 0; i < kMaxFindings; ++i)
    {
        const Finding& finding = record.diagnosis.findings[i];
        record.selected[i] = i < record.diagnosis.count && finding.actionable &&
                             finding.confidence == Confidence::High;
    }
    record.message = record.diagnosis.hasEvidence ? kMessagePreselection : kMessageNoEvidence;
}

void EditorWorkflow::applySelected()
{
    if (!record.diagnosis.hasEvidence)
    {
        record.message = kMessageApplyRefused;
        return;
    }
    // Pushed after the evidence check, so a refusal leaves the history and its redo steps intact;
    // all proposals together form one undo step.
    pushHistory();
    const DiagnosisResult& diagnosis = record.diagnosis;
    for (uint32_t row = 0; row < diagnosis.count; ++row)
    {
        if (!record.selected[row])
            continue;
        // The finding's title is the lookup key, so changing a title means changing the proposal
        // table with it. A finding without an entry is skipped.
        const ProposalArea* proposal = findProposalArea(diagnosis.findings[row].title);
        if (proposal == nullptr)
            continue;
        for (uint32_t k = 0; k < proposal->parameterCount; ++k)
        {
            const uint32_t index = proposal->parameters[k];
            // Targets are stored per parameter, so two findings that share one write the same
            // value and their order does not matter.
            commitParameter(index, diagnosis.targets[index]);
        }
    }
    record.message = kMessageApplied;
}

// Replaces any selection made by hand. `applySelected` sets the final message, so without evidence
// its refusal is what the user sees.
void EditorWorkflow::autoFix()
{
    suggestFixes();
    applySelected();
}

void EditorWorkflow::smartFusion()
{
    pushHistory();
    const bool backing = isBackingRole(record.params[kParamRole]);
    for (const FusionStep& step : kFusion)
        commitParameter(step.parameter, backing ? step.backing : step.lead);
    record.message = kMessageFusion;
}

// Sends one complete gesture and updates the mirror first, so a notification arriving during the
// host calls finds the new value in place. Meters are refused. It records no history; callers that
// want an undo step push it beforehand.
void EditorWorkflow::commitParameter(uint32_t index, float value)
{
    // Values reach here from the mirror, the history, the proposals and the pointer; a NaN has
    // no place in any range and would poison the mirror, so it goes nowhere.
    if (index >= kInputParameterCount || std::isnan(value))
        return;
    value = limitParameter(index, value);
    record.params[index] = value;
    host.editParameter(index, true);
    host.setParameterValue(index, value);
    host.editParameter(index, false);
    host.repaint();
}

// Call this before changing anything, since it stores the values as they stand. Only input
// parameters are copied and the meter slots stay zero. A new action drops the redo steps, and the
// oldest entry goes once the capacity is exceeded.
void EditorWorkflow::pushHistory()
{
    ParameterSet entry{};
    std::copy_n(record.params.begin(), kInputParameterCount, entry.begin());
    record.undoStack.push_back(entry);
    if (record.undoStack.size() > kHistoryCapacity)
        record.undoStack.erase(record.undoStack.begin());
    record.redoStack.clear();
}

// Moves one entry between the stacks. With undo holding A, B and the current state C, an undo
// restores B, leaves A, and puts C on redo. The total number of entries stays the same, so neither
// stack outgrows the capacity.
void EditorWorkflow::stepHistory(bool redo)
{
    std::vector<ParameterSet>& source = redo ? record.redoStack : record.undoStack;
    std::vector<ParameterSet>& destination = redo ? record.undoStack : record.redoStack;
    if (source.empty())
    {
        record.message = kMessageHistoryEnd;
        return;
    }
    ParameterSet current{};
    std::copy_n(record.params.begin(), kInputParameterCount, current.begin());
    destination.push_back(current);
    // Copied, not referenced, because `pop_back` destroys the element.
    const ParameterSet entry = source.back();
    source.pop_back();
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        commitParameter(i, entry[i]);
}

void EditorWorkflow::resetProcessing()
{
    pushHistory();
    const ParameterSet defaults = defaultParameterSet();
    // Starting after the role keeps it and anything before it in the table, so the parameter order
    // matters here. The diagnosis and selection are left alone.
    for (uint32_t i = kParamRole + 1; i < kInputParameterCount; ++i)
        commitParameter(i, defaults[i]);
    record.message = kMessageReset;
}

} // namespace velmora
