// The editor's diagnosis in the tool's reports: the findings and proposals, and the changes a
// command made, as JSON keys and as text.
#pragma once

#include "EditorWorkflow.hpp"
#include "Json.hpp"
#include "Translations.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmora::tool
{

// The findings (title, text, tag) and the proposals with their targets and preselection, as
// `findings` and `proposals` keys of the object open in `json`; in English the findings also
// carry titleEnglish, textEnglish and tagEnglish.
void writeDiagnosisJson(JsonWriter& json, const EditorState& state, Language language);
std::string diagnosisText(const EditorState& state, Language language);
// One line per proposal: its selection box, the finding's title and the targets it sets.
std::string proposalsText(const EditorState& state, Language language, const std::string& indent);

// The recorded changes as "symbol value" pairs.
void writeChangesJson(JsonWriter& json, const std::vector<std::pair<uint32_t, float>>& changes);
std::string changesText(const std::vector<std::pair<uint32_t, float>>& changes);

} // namespace velmora::tool
