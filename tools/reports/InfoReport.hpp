// What `velmora info` read of the plug-in, as a host sees it through the framework's adaptor,
// and its report: one JSON object or the text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::tool
{

struct PluginDescription
{
    struct Port
    {
        bool input;
        std::string name;
        std::string symbol;
        std::string group;
    };
    struct Parameter
    {
        uint32_t index;
        std::string name;
        std::string symbol;
        std::string unit;
        float min;
        float max;
        float defaultValue;
        std::vector<std::string> hints; // automatable, integer, boolean, output, bypass
    };
    struct State
    {
        std::string key;
        std::string defaultValue;
    };

    std::string name;
    std::string label;
    std::string description;
    std::string maker;
    std::string homePage;
    std::string license;
    uint32_t version = 0; // major << 16 | minor << 8 | micro
    int64_t uniqueId = 0; // four characters
    std::vector<Port> ports;
    std::vector<Parameter> parameters;
    std::vector<std::string> programs;
    std::vector<State> states;
};

std::string infoJson(const PluginDescription& plugin);
std::string infoText(const PluginDescription& plugin);

} // namespace velmora::tool
