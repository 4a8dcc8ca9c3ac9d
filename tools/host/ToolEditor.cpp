/*
 * Drives the editor's workflow from code instead of clicks. A constructor gives the workflow one
 * idle tick on an engine view, after which titles can be turned into a row mask by `rowsNamed` and
 * into a selection by `selectRows`. `applyTitles` runs that whole chain and then applies the
 * selected rows.
 */
#include "ToolEditor.hpp"

#include "Options.hpp"
#include "Translations.hpp"

#include <cctype>

namespace velmora::tool
{

namespace
{

// The cast matters: `toupper` is undefined for the negative values a plain char can hold.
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
    // The reference and the lost-frame count keep their defaults, so this editor sees neither.
    FixedEngine engine;
    engine.live = snapshot;
    engine.params = parameters;
    editor.uiIdle(&engine);
}

ToolEditor::ToolEditor(const EngineView& engine)
{
    editor.uiIdle(&engine);
}

void ToolEditor::selectTitles(const std::vector<std::string>& titles)
{
    // Comes first because the rows are looked up in the state it leaves. A bad title then throws
    // before any row is toggled.
    editor.suggestFixes();
    selectRows(editor, rowsNamed(editor.state(), titles));
}

void ToolEditor::applyTitles(const std::vector<std::string>& titles)
{
    selectTitles(titles);
    editor.applySelected();
}

// Empty items are kept: "A,,B" gives three items and an empty string gives one empty item.
std::vector<std::string> splitList(const std::string& list)
{
    std::vector<std::string> items;
    size_t start = 0;
    for (;;)
    {
        const size_t comma = list.find(',', start);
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
        // The search does not stop at the first match, so every actionable row sharing a title is
        // marked, and a repeated title changes nothing.
        bool found = false;
        for (uint32_t row = 0; row < d.count; ++row)
        {
            const Finding& f = d.findings[row];
            const char* english = englishOf(f.title);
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

void selectRows(EditorWorkflow& editor, const std::array<bool, kMaxFindings>& wanted)
{
    // The workflow is only toggled, so a row already as wanted must be skipped or it would flip.
    // An all-false mask clears the selection.
    for (uint32_t row = 0; row < editor.state().diagnosis.count; ++row)
        if (editor.state().selected[row] != wanted[row])
            editor.toggleSelection(row);
}

} // namespace velmora::tool
