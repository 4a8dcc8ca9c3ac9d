// Creates the plug-in object through the framework's adaptor, the same path every wrapper
// takes, and hands out both views of it: the adaptor (what a host sees) and the object.
#pragma once

#include "DistrhoPluginInternal.hpp"

#include "Velmora.hpp"

#include <memory>

namespace velmora::tool
{

class PluginHost
{
public:
    explicit PluginHost(double sampleRate = 48000.0, uint32_t bufferSize = 512);

    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    DISTRHO::PluginExporter& exporter() { return *adaptor; }
    DISTRHO::Velmora& plugin() { return *instance; }

private:
    std::unique_ptr<DISTRHO::PluginExporter> adaptor;
    DISTRHO::Velmora* instance = nullptr;
};

} // namespace velmora::tool
