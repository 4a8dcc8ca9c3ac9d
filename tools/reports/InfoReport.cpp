/*
 * Formats a plug-in's description either as one JSON object or as a page of text. Both forms go
 * through the same sections in the same order, from identity and audio ports to parameters,
 * programs and state keys. The helpers that unpack the version and the unique id serve both, so
 * the two reports spell them alike.
 */
#include "InfoReport.hpp"

#include "Json.hpp"
#include "TextFormat.hpp"

#include <cstdio>

namespace velmora::tool
{

namespace
{

// Takes one byte for each part, so 0x010203 gives "1.2.3". Bits above the lowest 24 are dropped,
// and no part can exceed 255.
std::string versionText(uint32_t version)
{
    return std::to_string((version >> 16) & 0xff) + "." + std::to_string((version >> 8) & 0xff) +
           "." + std::to_string(version & 0xff);
}

// Reads the low 32 bits from the highest byte down: 0x41424344 gives "ABCD", the first character
// coming from a shift by 24. A zero byte stays in the string; JSON escapes it, while the text
// form, which passes c_str(), stops there.
std::string uniqueIdText(int64_t id)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i)
        text[i] = static_cast<char>((id >> (8 * (3 - i))) & 0xff);
    return text;
}

// The comma goes in front of a part once there is text before it, so "a" and "b" give "a,b" and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ",") + part;
    return text;
}

} // namespace

std::string infoJson(const PluginDescription& p)
{
    JsonWriter json;
    json.beginObject();
    json.key("name").value(p.name);
    json.key("label").value(p.label);
    json.key("description").value(p.description);
    json.key("maker").value(p.maker);
    json.key("homePage").value(p.homePage);
    json.key("license").value(p.license);
    // The packed number orders versions where the dotted text would not: 1.10.0 is 0x010a00, above
    // 1.9.0 at 0x010900.
    json.key("version").value(p.version);
    json.key("versionText").value(versionText(p.version));
    json.key("uniqueId").value(uniqueIdText(p.uniqueId));

    json.key("audioPorts").beginArray();
    for (const PluginDescription::Port& port : p.ports)
    {
        json.beginObject();
        json.key("direction").value(port.input ? "input" : "output");
        json.key("name").value(port.name);
        json.key("symbol").value(port.symbol);
        json.key("group").value(port.group);
        json.endObject();
    }
    json.endArray();

    json.key("parameters").beginArray();
    for (const PluginDescription::Parameter& parameter : p.parameters)
    {
        json.beginObject();
        json.key("index").value(parameter.index);
        json.key("name").value(parameter.name);
        json.key("symbol").value(parameter.symbol);
        json.key("unit").value(parameter.unit);
        json.key("min").value(parameter.min);
        json.key("max").value(parameter.max);
        json.key("default").value(parameter.defaultValue);
        json.key("hints").beginArray();
        for (const std::string& hint : parameter.hints)
            json.value(hint);
        json.endArray();
        json.endObject();
    }
    json.endArray();

    json.key("programs").beginArray();
    for (const std::string& program : p.programs)
        json.value(program);
    json.endArray();

    json.key("states").beginArray();
    for (const PluginDescription::State& state : p.states)
    {
        json.beginObject();
        json.key("key").value(state.key);
        json.key("default").value(state.defaultValue);
        json.endObject();
    }
    json.endArray();
    json.endObject();
    // Closing the outermost object has already added the final newline. The result is a copy, so
    // it outlives the local writer.
    return json.str();
}

std::string infoText(const PluginDescription& p)
{
    std::string out;
    appendf(out, "%s (%s) by %s\n", p.name.c_str(), p.label.c_str(), p.maker.c_str());
    appendf(out, "  %s\n", p.description.c_str());
    appendf(out, "  version %s (%u), unique id '%s', license %s\n", versionText(p.version).c_str(),
           p.version, uniqueIdText(p.uniqueId).c_str(), p.license.c_str());
    appendf(out, "  home page %s\n\n", p.homePage.c_str());

    out += "audio ports:\n";
    for (const PluginDescription::Port& port : p.ports)
        appendf(out, "  %-6s %-10s %-10s group %s\n", port.input ? "in" : "out", port.name.c_str(),
               port.symbol.c_str(), port.group.c_str());

    out += "\nparameters:\n";
    // These column widths repeat those of the row format below, so change both together. They are
    // minimum widths: a name longer than 22 characters pushes the rest of its row to the right and
    // is not cut.
    appendf(out, "  %2s  %-22s %-14s %-4s %8s %8s %8s  %s\n", "#", "name", "symbol", "unit", "min",
           "max", "default", "hints");
    // %g shows six significant digits where the JSON keeps nine, so read exact limits from the
    // JSON.
    for (const PluginDescription::Parameter& parameter : p.parameters)
        appendf(out, "  %2u  %-22s %-14s %-4s %8g %8g %8g  %s\n", parameter.index,
               parameter.name.c_str(), parameter.symbol.c_str(), parameter.unit.c_str(),
               double(parameter.min), double(parameter.max), double(parameter.defaultValue),
               joined(parameter.hints).c_str());

    out += "\nprograms:\n";
    // Programs and states are numbered by their position from zero, unlike parameters, which carry
    // their own index. The cast matches %u, as size_t may be wider.
    for (size_t i = 0; i < p.programs.size(); ++i)
        appendf(out, "  %u  %s\n", unsigned(i), p.programs[i].c_str());

    out += "\nstate keys:\n";
    for (size_t i = 0; i < p.states.size(); ++i)
        appendf(out, "  %u  \"%s\" (default \"%s\")\n", unsigned(i), p.states[i].key.c_str(),
               p.states[i].defaultValue.c_str());
    return out;
}

} // namespace velmora::tool
