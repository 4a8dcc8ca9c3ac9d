// velmora info: the plug-in as a host sees it through the framework's adaptor.
#include "Command.hpp"
#include "Json.hpp"
#include "PluginHost.hpp"

#include <cstdio>
#include <string>

namespace velmora::tool
{

namespace
{

using DISTRHO::PluginExporter;

std::string versionText(uint32_t version)
{
    return std::to_string((version >> 16) & 0xff) + "." + std::to_string((version >> 8) & 0xff) +
           "." + std::to_string(version & 0xff);
}

std::string uniqueIdText(long id)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i)
        text[i] = static_cast<char>((id >> (8 * (3 - i))) & 0xff);
    return text;
}

std::vector<std::string> hintNames(PluginExporter& host, uint32_t index)
{
    const uint32_t hints = host.getParameterHints(index);
    std::vector<std::string> names;
    if (hints & DISTRHO::kParameterIsAutomatable)
        names.emplace_back("automatable");
    if (hints & DISTRHO::kParameterIsInteger)
        names.emplace_back("integer");
    if (hints & DISTRHO::kParameterIsBoolean)
        names.emplace_back("boolean");
    if (hints & DISTRHO::kParameterIsOutput)
        names.emplace_back("output");
    if (host.getParameterDesignation(index) == DISTRHO::kParameterDesignationBypass)
        names.emplace_back("bypass");
    return names;
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ",") + part;
    return text;
}

void printJson(PluginExporter& host)
{
    JsonWriter json;
    json.beginObject();
    json.key("name").value(host.getName());
    json.key("label").value(host.getLabel());
    json.key("description").value(host.getDescription());
    json.key("maker").value(host.getMaker());
    json.key("homePage").value(host.getHomePage());
    json.key("license").value(host.getLicense());
    json.key("version").value(host.getVersion());
    json.key("versionText").value(versionText(host.getVersion()));
    json.key("uniqueId").value(uniqueIdText(host.getUniqueId()));

    json.key("audioPorts").beginArray();
    for (const bool input : {true, false})
        for (uint32_t i = 0; i < 2; ++i)
        {
            const auto& port = host.getAudioPort(input, i);
            json.beginObject();
            json.key("direction").value(input ? "input" : "output");
            json.key("name").value(port.name.buffer());
            json.key("symbol").value(port.symbol.buffer());
            json.key("group").value(host.getPortGroupSymbolForId(port.groupId).buffer());
            json.endObject();
        }
    json.endArray();

    json.key("parameters").beginArray();
    for (uint32_t i = 0; i < host.getParameterCount(); ++i)
    {
        const auto& ranges = host.getParameterRanges(i);
        json.beginObject();
        json.key("index").value(i);
        json.key("name").value(host.getParameterName(i).buffer());
        json.key("symbol").value(host.getParameterSymbol(i).buffer());
        json.key("unit").value(host.getParameterUnit(i).buffer());
        json.key("min").value(ranges.min);
        json.key("max").value(ranges.max);
        json.key("default").value(ranges.def);
        json.key("hints").beginArray();
        for (const std::string& hint : hintNames(host, i))
            json.value(hint);
        json.endArray();
        json.endObject();
    }
    json.endArray();

    json.key("programs").beginArray();
    for (uint32_t i = 0; i < host.getProgramCount(); ++i)
        json.value(host.getProgramName(i).buffer());
    json.endArray();

    json.key("states").beginArray();
    for (uint32_t i = 0; i < host.getStateCount(); ++i)
    {
        json.beginObject();
        json.key("key").value(host.getStateKey(i).buffer());
        json.key("default").value(host.getStateDefaultValue(i).buffer());
        json.endObject();
    }
    json.endArray();
    json.endObject();
    std::fputs(json.str().c_str(), stdout);
}

void printText(PluginExporter& host)
{
    std::printf("%s (%s) by %s\n", host.getName(), host.getLabel(), host.getMaker());
    std::printf("  %s\n", host.getDescription());
    std::printf("  version %s (%u), unique id '%s', license %s\n",
                versionText(host.getVersion()).c_str(), host.getVersion(),
                uniqueIdText(host.getUniqueId()).c_str(), host.getLicense());
    std::printf("  home page %s\n\n", host.getHomePage());

    std::printf("audio ports:\n");
    for (const bool input : {true, false})
        for (uint32_t i = 0; i < 2; ++i)
        {
            const auto& port = host.getAudioPort(input, i);
            std::printf("  %-6s %-10s %-10s group %s\n", input ? "in" : "out", port.name.buffer(),
                        port.symbol.buffer(), host.getPortGroupSymbolForId(port.groupId).buffer());
        }

    std::printf("\nparameters:\n");
    std::printf("  %2s  %-22s %-14s %-4s %8s %8s %8s  %s\n", "#", "name", "symbol", "unit", "min",
                "max", "default", "hints");
    for (uint32_t i = 0; i < host.getParameterCount(); ++i)
    {
        const auto& ranges = host.getParameterRanges(i);
        std::printf("  %2u  %-22s %-14s %-4s %8g %8g %8g  %s\n", i,
                    host.getParameterName(i).buffer(), host.getParameterSymbol(i).buffer(),
                    host.getParameterUnit(i).buffer(), ranges.min, ranges.max, ranges.def,
                    joined(hintNames(host, i)).c_str());
    }

    std::printf("\nprograms:\n");
    for (uint32_t i = 0; i < host.getProgramCount(); ++i)
        std::printf("  %u  %s\n", i, host.getProgramName(i).buffer());

    std::printf("\nstate keys:\n");
    for (uint32_t i = 0; i < host.getStateCount(); ++i)
        std::printf("  %u  \"%s\" (default \"%s\")\n", i, host.getStateKey(i).buffer(),
                    host.getStateDefaultValue(i).buffer());
}

int runInfo(const ParsedArgs& args)
{
    if (!args.positionals.empty())
        throw UsageError("info takes no arguments, got '" + args.positionals.front() + "'");
    PluginHost host;
    if (args.has("json"))
        printJson(host.exporter());
    else
        printText(host.exporter());
    return 0;
}

} // namespace

Command infoCommand()
{
    return {"info",
            "[--json]",
            "identity, ports, parameters, programs and state keys as a host sees them",
            {{"json", nullptr, "print one JSON object"}},
            runInfo,
            ""};
}

} // namespace velmora::tool
