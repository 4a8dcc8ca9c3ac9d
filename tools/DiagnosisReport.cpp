/*
 * Runs the editor's workflow from the command line and puts its diagnosis into JSON or text. A
 * ToolEditor hands an engine to the workflow, and from then on the workflow's state is the one
 * source for selections and reports. Titles given by the user are turned into row flags, the flags
 * into toggles, and only then is the selection applied. The JSON and text writers use the same
 * test for whether a finding carries a proposal, so both list the same ones.
 */
#include "DiagnosisReport.hpp"

#include "Options.hpp"
#include "Settings.hpp"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace velmora::tool
{

namespace
{

// The proposal a row carries, if any.
const ProposalArea* proposalOf(const Finding& finding)
{
    // Callers skip a row when this is null, so a finding that is not actionable never appears
    // among the proposals.
    return finding.actionable ? findProposalArea(finding.title) : nullptr;
}

// Compares byte by byte without regard to case, so "alta" equals "ALTA". The casts are needed
// because toupper is undefined for negative char values, which bytes beyond ASCII can be.
bool sameLetters(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

ToolEditor::ToolEditor(const AnalysisSnapshot& snapshot,
                       const std::array<float, kParameterCount>& parameters)
{
    // This engine lives only until the constructor returns, so the workflow must take all it needs
    // during the uiIdle call.
    FixedEngine engine;
    engine.live = snapshot;
    engine.params = parameters;
    editor.uiIdle(&engine);
}

ToolEditor::ToolEditor(const EngineView& engine)
{
    editor.uiIdle(&engine);
}

// The suggestion's own preselection is replaced: afterwards exactly the named rows are selected.
// An unknown title throws before any row is toggled, and so also before applyTitles applies
// anything.
void ToolEditor::selectTitles(const std::vector<std::string>& titles)
{
    editor.suggestFixes();
    selectRows(editor, rowsNamed(editor.state(), titles));
}

void ToolEditor::applyTitles(const std::vector<std::string>& titles)
{
    selectTitles(titles);
    editor.applySelected();
}

// Empty items and blanks are kept: "a,,b" gives "a", "" and "b", "a, b" gives "a" and " b", and an
// empty list gives one empty item.
std::vector<std::string> splitList(const std::string& list)
{
    std::vector<std::string> items;
    size_t start = 0;
    for (;;)
    {
        const size_t comma = list.find(',', start);
        // For the last item comma is npos, and the huge count that results is cut by substr to the
        // rest of the string.
        items.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos)
            return items;
        start = comma + 1;
    }
}

std::array<bool, kMaxFindings> rowsNamed(const EditorState& state,
                                         const std::vector<std::string>& titles)
{
    const DiagnosisResult& d = state.diagnosis;
    std::array<bool, kMaxFindings> wanted{};
    for (const std::string& title : titles)
    {
        bool found = false;
        // The loop does not stop at the first match, so every actionable row with this title is
        // marked. Naming a title twice changes nothing.
        for (uint32_t row = 0; row < d.count; ++row)
        {
            const Finding& f = d.findings[row];
            const char* english = englishOf(f.title);
            // The null test comes first because a std::string cannot be built from a null pointer.
            if (f.actionable && (sameLetters(title, f.title) ||
                                 (english != nullptr && sameLetters(title, english))))
                found = wanted[row] = true;
        }
        if (found)
            continue;
        std::string offered;
        for (uint32_t row = 0; row < d.count; ++row)
            if (d.findings[row].actionable)
                offered += (offered.empty() ? "" : ", ") + std::string(d.findings[row].title);
        throw UsageError("'" + title + "' is not a proposal of this diagnosis (" +
                         (offered.empty() ? "it offers none" : "it offers: " + offered) + ")");
    }
    return wanted;
}

// The workflow is changed by toggling, so only rows that differ are touched. With rows 0 and 2
// selected and only row 2 wanted, row 0 alone is toggled.
void selectRows(EditorWorkflow& editor, const std::array<bool, kMaxFindings>& wanted)
{
    for (uint32_t row = 0; row < editor.state().diagnosis.count; ++row)
        if (editor.state().selected[row] != wanted[row])
            editor.toggleSelection(row);
}

// Adds two keys to an object that the caller has already opened and must close. Proposals are
// keyed by their untranslated titles, whatever the language.
void writeDiagnosisJson(JsonWriter& json, const EditorState& state, Language language)
{
    const DiagnosisResult& d = state.diagnosis;
    json.key("findings").beginArray();
    for (uint32_t row = 0; row < d.count; ++row)
    {
        const Finding& f = d.findings[row];
        json.beginObject();
        json.key("title").value(f.title);
        json.key("text").value(f.text);
        json.key("tag").value(findingTag(f));
        if (language == Language::English)
        {
            json.key("titleEnglish").value(inLanguage(f.title, language));
            json.key("textEnglish").value(inLanguage(f.text, language));
            json.key("tagEnglish").value(inLanguage(findingTag(f), language));
        }
        json.endObject();
    }
    json.endArray();

    json.key("proposals").beginObject();
    for (uint32_t row = 0; row < d.count; ++row)
    {
        const ProposalArea* area = proposalOf(d.findings[row]);
        if (area == nullptr)
            continue;
        json.key(d.findings[row].title).beginObject();
        json.key("preselected").value(static_cast<bool>(state.selected[row]));
        json.key("targets").beginObject();
        // Each entry of the area is a parameter index, valid for both kParameters and the
        // diagnosis's targets.
        for (uint32_t p = 0; p < area->parameterCount; ++p)
            json.key(kParameters[area->parameters[p]].symbol).value(d.targets[area->parameters[p]]);
        json.endObject();
        json.endObject();
    }
    json.endObject();
}

std::string diagnosisText(const EditorState& state, Language language)
{
    const DiagnosisResult& d = state.diagnosis;
    std::string out = "findings:\n";
    for (uint32_t row = 0; row < d.count; ++row)
    {
        const Finding& f = d.findings[row];
        out += "  " + inLanguage(f.title, language) + " [" + inLanguage(findingTag(f), language) +
               "] " + inLanguage(f.text, language) + "\n";
    }
    return out + "proposals:\n" + proposalsText(state, language, "  ");
}

// The indent goes before every line, so the text can be set under a heading; with no proposal the
// result is a single "none" line.
std::string proposalsText(const EditorState& state, Language language, const std::string& indent)
{
    const DiagnosisResult& d = state.diagnosis;
    std::string out;
    bool any = false;
    for (uint32_t row = 0; row < d.count; ++row)
    {
        const ProposalArea* area = proposalOf(d.findings[row]);
        if (area == nullptr)
            continue;
        any = true;
        out += indent + "[" + (state.selected[row] ? "x" : " ") + "] " +
               inLanguage(d.findings[row].title, language) + ":";
        for (uint32_t p = 0; p < area->parameterCount; ++p)
            out += std::string(" ") + kParameters[area->parameters[p]].symbol + " " +
                   formatValue(d.targets[area->parameters[p]]);
        out += "\n";
    }
    if (!any)
        out += indent + "none\n";
    return out;
}

// Writes only the array, in the order given, so a caller inside an object has to write the key
// first.
void writeChangesJson(JsonWriter& json, const std::vector<std::pair<uint32_t, float>>& changes)
{
    json.beginArray();
    for (const auto& [index, value] : changes)
    {
        json.beginObject();
        json.key("symbol").value(kParameters[index].symbol);
        json.key("value").value(value);
        json.endObject();
    }
    json.endArray();
}

std::string changesText(const std::vector<std::pair<uint32_t, float>>& changes)
{
    std::string out;
    for (const auto& [index, value] : changes)
        out += std::string("  ") + kParameters[index].symbol + " = " + formatValue(value) + "\n";
    return out.empty() ? "  nothing\n" : out;
}

} // namespace velmora::tool
