// velmora info: the plug-in as a host sees it through the framework's adaptor.
#include "Command.hpp"
#include "InfoReport.hpp"
#include "PluginHost.hpp"

#include <cstdio>
#include <string>

namespace velmora::tool
{

namespace
{

using DISTRHO::PluginExporter;

// Tests each hint bit on its own, so one parameter can carry several names, in the fixed order
// below; a parameter with none of them gives an empty list.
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
    // Bypass is a designation rather than a hint bit, so it needs its own query.
    if (host.getParameterDesignation(index) == DISTRHO::kParameterDesignationBypass)
        names.emplace_back("bypass");
    return names;
}

// Everything a host reads of the plug-in before it plays: identity, ports, parameters,
// programs and states.
PluginDescription describe(PluginExporter& host)
{
    PluginDescription p;
    p.name = host.getName();
    p.label = host.getLabel();
    p.description = host.getDescription();
    p.maker = host.getMaker();
    p.homePage = host.getHomePage();
    p.license = host.getLicense();
    p.version = host.getVersion();
    p.uniqueId = host.getUniqueId();
    // Inputs come before outputs and the count is fixed at two a side, so the ports are listed as
    // in 0, in 1, out 0, out 1.
    for (const bool input : {true, false})
        for (uint32_t i = 0; i < 2; ++i)
        {
            const auto& port = host.getAudioPort(input, i);
            // A port holds only the id of its group; the symbol has to be looked up through the
            // host.
            p.ports.push_back({input, port.name.buffer(), port.symbol.buffer(),
                               host.getPortGroupSymbolForId(port.groupId).buffer()});
        }
    for (uint32_t i = 0; i < host.getParameterCount(); ++i)
    {
        // The index is stored with each entry, and hintNames is asked about that same index.
        const auto& ranges = host.getParameterRanges(i);
        p.parameters.push_back({i, host.getParameterName(i).buffer(),
                                host.getParameterSymbol(i).buffer(),
                                host.getParameterUnit(i).buffer(), ranges.min, ranges.max,
                                ranges.def, hintNames(host, i)});
    }
    for (uint32_t i = 0; i < host.getProgramCount(); ++i)
        p.programs.emplace_back(host.getProgramName(i).buffer());
    for (uint32_t i = 0; i < host.getStateCount(); ++i)
        p.states.push_back({host.getStateKey(i).buffer(), host.getStateDefaultValue(i).buffer()});
    return p;
}

int runInfo(const ParsedArgs& args)
{
    // Refused before the host is built, so a mistyped command line creates no plug-in object.
    if (!args.positionals.empty())
        throw UsageError("info takes no arguments, got '" + args.positionals.front() + "'");
    PluginHost host;
    const PluginDescription description = describe(host.exporter());
    // The temporary string lives until the end of this full expression, so the pointer from
    // c_str() stays valid for the whole fputs call.
    std::fputs(args.has("json") ? infoJson(description).c_str() : infoText(description).c_str(),
               stdout);
    return kExitOk;
}

} // namespace

// The null argument name makes --json a flag: parseArgs then refuses "--json=x" and does not take
// the following word as its value. The option name here must match the one runInfo asks for.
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
