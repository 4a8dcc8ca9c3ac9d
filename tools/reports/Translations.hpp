// English for the texts the plug-in shows in Spanish, for "--lang en". The plug-in's own texts
// stay the default; these are the tool's words, looked up by the exact Spanish text.
#pragma once

#include <string>

namespace velmora::tool
{

enum class Language
{
    Plugin,  // the plug-in's own texts
    English, // the tool's translations
};

// "--lang es" or "--lang en"; absent means the plug-in's texts. Throws UsageError otherwise.
Language parseLanguage(const std::string& name);

// The English for one of the plug-in's texts, or nullptr when the table has none.
const char* englishOf(const char* text);

// The text in the chosen language; a text without a translation is shown as it is.
std::string inLanguage(const char* text, Language language);

} // namespace velmora::tool
