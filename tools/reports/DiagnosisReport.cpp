/*
 * Turns the editor's diagnosis, and the changes a command committed, into JSON and into text. The
 * diagnosis functions walk the same rows, once for the findings and once for the rows that carry a
 * proposal, with proposalOf deciding which those are. diagnosisText hands its second half to
 * proposalsText, which also stands alone with an indent of the caller's choice. Parameter indices
 * are looked up in kParameters as they come, so they must be valid.
 */
#include "DiagnosisReport.hpp"

#include "Settings.hpp"

namespace velmora::tool
{

namespace
{

// The proposal a row carries, if any.
const ProposalArea* proposalOf(const Finding& finding)
{
    // The title is the lookup key, so it goes in as the diagnosis holds it, before inLanguage
    // touches it. A null result means the row has no proposal, and callers skip it.
    return finding.actionable ? findProposalArea(finding.title) : nullptr;
}

} // namespace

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

    // Proposals are keyed by the same untranslated title the findings carry, so a reader can join
    // the two. Titles must therefore be unique among rows with a proposal.
    json.key("proposals").beginObject();
    for (uint32_t row = 0; row < d.count; ++row)
    {
        const ProposalArea* area = proposalOf(d.findings[row]);
        if (area == nullptr)
            continue;
        json.key(d.findings[row].title).beginObject();
        // The cast settles on the bool overload, so the JSON holds true or false however the
        // selection is stored.
        json.key("preselected").value(static_cast<bool>(state.selected[row]));
        json.key("targets").beginObject();
        // Targets are indexed by parameter, not by position in the area: if parameters[0] is 7,
        // the value is targets[7] under the symbol of kParameters[7].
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
    // A count above zero is not enough to know this, since rows without a proposal were skipped.
    if (!any)
        out += indent + "none\n";
    return out;
}

// Writes a bare array, so the caller must have written its key first. An array rather than an
// object keyed by symbol keeps the order and lets a parameter changed twice appear twice.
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
