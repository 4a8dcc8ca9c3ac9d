#include "PluginHost.hpp"

namespace velmora::tool
{

PluginHost::PluginHost(double sampleRate, uint32_t bufferSize)
{
    // The framework's constructor reads these globals, as it does in every wrapper.
    DISTRHO::d_nextSampleRate = sampleRate;
    DISTRHO::d_nextBufferSize = bufferSize;
    DISTRHO::d_nextPluginIsDummy = false;
    adaptor = std::make_unique<DISTRHO::PluginExporter>(nullptr, nullptr, nullptr, nullptr);
    instance = static_cast<DISTRHO::Velmora*>(adaptor->getInstancePointer());
    DISTRHO::d_nextSampleRate = 0.0;
    DISTRHO::d_nextBufferSize = 0;
}

} // namespace velmora::tool
