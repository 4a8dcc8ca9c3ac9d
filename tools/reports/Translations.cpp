/*
 * Looks up English wording for the plug-in's Spanish texts in a constant table. parseLanguage
 * turns the option into a Language, and inLanguage applies that choice to one text at a time,
 * asking englishOf only when English is wanted. A failed lookup is not an error: englishOf reports
 * it as null and inLanguage falls back to the text it was given. The table is read-only, so the
 * functions keep no state between calls.
 */
#include "Translations.hpp"

#include "Options.hpp"

#include <cstring>

namespace velmora::tool
{

namespace
{

// Points at string literals, which live as long as the program, so a found translation can be
// handed out without a copy or an owner.
struct Translation
{
    const char* plugin;
    const char* english;
};

// The left side must equal the plug-in's text byte for byte, with its missing accents and its
// punctuation. Rewording a text in the plug-in without changing it here raises no error; the
// Spanish simply shows through. Entries with the same word on both sides, such as DRUMS, make
// englishOf report a translation where it would otherwise return null. The first match wins, so a
// second entry with the same left side would have no effect.
constexpr Translation kTranslations[] = {
    // Finding titles, tags and texts.
    {"ANALISIS", "ANALYSIS"},
    {"LOW END", "LOW END"},
    {"RESONANCIAS", "RESONANCES"},
    {"ESTEREO", "STEREO"},
    {"BALANCE L/R", "BALANCE L/R"},
    {"PICOS", "PEAKS"},
    {"DINAMICA", "DYNAMICS"},
    {"VOCAL", "VOCAL"},
    {"MIX HEALTH", "MIX HEALTH"},
    {"ALTA", "HIGH"},
    {"REVISAR", "REVIEW"},
    {"OIR", "LISTEN"},
    {"Reproduce al menos 6 segundos con audio; aun no hay evidencia suficiente.",
     "Play at least 6 seconds of audio; there is not enough evidence yet."},
    {"Predominio de graves. Escucha si es intencional antes de reducirlos.",
     "The low end dominates. Listen whether that is intended before reducing it."},
    {"Pico en el espectro acumulado: puede ser una nota musical. Compruebalo escuchando.",
     "A peak in the accumulated spectrum: it may be a musical note. Check it by listening."},
    {"Correlacion negativa: revisa la perdida de elementos al escuchar en mono.",
     "Negative correlation: check for parts that vanish when the mix is heard in mono."},
    {"Diferencia de energia entre canales. Puede ser panoramizacion intencional.",
     "The channels differ in energy. It may be intended panning."},
    {"Picos de muestra cercanos o superiores a 0 dBFS. Reduce el nivel y revisa clipping.",
     "Sample peaks near or above 0 dBFS. Lower the level and check for clipping."},
    {"Crest factor bajo; no demuestra sobrecompresion. No se propone comprimir mas.",
     "Low crest factor; that alone does not prove over-compression. No further compression is "
     "proposed."},
    {"Energia alta elevada; escucha eses, respiraciones y brillo antes de intervenir.",
     "Raised high-frequency energy; listen to sibilants, breaths and brightness before acting."},
    {"No se encontro evidencia suficiente para proponer una correccion automatica.",
     "No evidence strong enough to propose an automatic correction was found."},

    // The editor's messages.
    {"Analiza una seccion representativa antes de solicitar correcciones.",
     "Analyse a representative section before asking for corrections."},
    {"El analisis perdio muestras. Repite con menos carga de CPU; no apliques propuestas.",
     "The analysis lost samples. Repeat it with less CPU load; do not apply proposals."},
    {"Solo se preseleccionan ajustes de alta confianza. Escucha y elige los demas.",
     "Only high-confidence settings are preselected. Listen and choose the others."},
    {"Falta audio representativo; analiza al menos 6 segundos.",
     "Representative audio is missing; analyse at least 6 seconds."},
    {"Primero analiza y solicita propuestas.", "Analyse and ask for proposals first."},
    {"Propuestas seleccionadas aplicadas. Compara al mismo nivel.",
     "Selected proposals applied. Compare at matched level."},
    {"FUSION es un punto de partida creativo; ajustalo escuchando. No separa voces.",
     "FUSION is a creative starting point; adjust it by ear. It does not separate voices."},
    {"No hay mas cambios en esa direccion.", "No more changes in that direction."},
    {"Procesamiento reiniciado; diagnostico conservado para comparar.",
     "Processing reset; the diagnosis is kept for comparison."},
    {"Reproduce 12 segundos representativos en el DAW. Minimo para propuestas: 6 segundos.",
     "Play 12 representative seconds in the DAW. Minimum for proposals: 6 seconds."},
    {"Escucha de region: pulsa SALIR DE ESCUCHA para volver a la mezcla.",
     "Listening to a region: press SALIR DE ESCUCHA (stop listening) to return to the mix."},
    {"Analizando referencia WAV (hasta 60 s). No modifica tu audio.",
     "Analysing the reference WAV (up to 60 s). Your audio is not changed."},

    // The status line under the reference.
    {"Referencia lista: espectro a igual RMS.", "Reference ready: spectrum at equal RMS."},
    {"Referencia lista. Usa el mismo sample rate.", "Reference ready. Use the same sample rate."},
    {"Referencia: necesita al menos 6 s con audio.", "Reference: needs at least 6 s of audio."},
    {"Referencia: WAV no admitido / no encontrado.", "Reference: WAV not supported / not found."},
    {"Confianza: indicios; no juicio artistico.",
     "Confidence: indications, not artistic judgement."},

    // The roles, one per program.
    {"MEZCLA", "MIX"},
    {"VOZ PRINCIPAL", "LEAD VOCAL"},
    {"COROS / BACKING", "BACKING VOCALS"},
    {"INSTRUMENTAL", "INSTRUMENTAL"},
    {"DRUMS", "DRUMS"},
    {"PREMASTER", "PREMASTER"},
};

} // namespace

// The comparison is exact, so EN in capitals is rejected like an unknown language.
Language parseLanguage(const std::string& name)
{
    if (name.empty() || name == "es")
        return Language::Plugin;
    if (name == "en")
        return Language::English;
    throw UsageError("--lang takes en (English) or es (the plug-in's own texts), got '" + name +
                     "'");
}

// Scans the table from the top and compares whole strings, so part of a sentence finds nothing.
// text must not be null, because strcmp reads it.
const char* englishOf(const char* text)
{
    for (const Translation& t : kTranslations)
        if (std::strcmp(t.plugin, text) == 0)
            return t.english;
    return nullptr;
}

// Returns a string of its own, so the result does not depend on how long text lives. With English,
// PICOS gives PEAKS; with Plugin it stays PICOS, without a lookup. text must not be null in either
// case.
std::string inLanguage(const char* text, Language language)
{
    if (language == Language::English)
        if (const char* english = englishOf(text))
            return english;
    return text;
}

} // namespace velmora::tool
