// The CLAP binary's entry point. The framework's CLAP wrapper leaves the version and the URL of
// its plug-in descriptor empty, so a CLAP host would list the plug-in without a version while
// the VST3 and LV2 builds report theirs. This file compiles the framework's wrapper under a
// private name for its entry and exports our own, which forwards everything and hands out a
// copy of the descriptor with the product's version and the plug-in's home page filled in.
#define clap_entry velmoraFrameworkClapEntry
#include "DistrhoPluginMain.cpp"
#undef clap_entry

#include "Version.hpp"

START_NAMESPACE_DISTRHO

namespace
{

// Filled by init from the plug-in's own answers; read by the host from any thread afterwards.
clap_plugin_descriptor_t gDescriptor{};
String gHomePage;

const clap_plugin_entry_t& frameworkEntry()
{
    return velmoraFrameworkClapEntry;
}

const clap_plugin_factory_t* frameworkFactory()
{
    return static_cast<const clap_plugin_factory_t*>(
        frameworkEntry().get_factory(CLAP_PLUGIN_FACTORY_ID));
}

uint32_t CLAP_ABI getPluginCount(const clap_plugin_factory_t*)
{
    return frameworkFactory()->get_plugin_count(frameworkFactory());
}

const clap_plugin_descriptor_t* CLAP_ABI getPluginDescriptor(const clap_plugin_factory_t*,
                                                             uint32_t index)
{
    return index == 0 ? &gDescriptor : nullptr;
}

const clap_plugin_t* CLAP_ABI createPlugin(const clap_plugin_factory_t*, const clap_host_t* host,
                                           const char* pluginId)
{
    const clap_plugin_t* plugin =
        frameworkFactory()->create_plugin(frameworkFactory(), host, pluginId);
    // The wrapper allocates each clap_plugin_t on the heap, so the object itself is writable;
    // hosts read the descriptor through it as well as through the factory.
    if (plugin != nullptr)
        const_cast<clap_plugin_t*>(plugin)->desc = &gDescriptor;
    return plugin;
}

const clap_plugin_factory_t gFactory = {getPluginCount, getPluginDescriptor, createPlugin};

bool CLAP_ABI clapInit(const char* pluginPath)
{
    if (!frameworkEntry().init(pluginPath))
        return false;
    const clap_plugin_descriptor_t* framework =
        frameworkFactory()->get_plugin_descriptor(frameworkFactory(), 0);
    if (framework == nullptr || sPlugin == nullptr)
        return false;

    gHomePage = sPlugin->getHomePage();

    gDescriptor = *framework;
    gDescriptor.version = velmora::kVersionText;
    gDescriptor.url = gHomePage.buffer();
    return true;
}

void CLAP_ABI clapDeinit()
{
    frameworkEntry().deinit();
}

const void* CLAP_ABI clapGetFactory(const char* factoryId)
{
    return std::strcmp(factoryId, CLAP_PLUGIN_FACTORY_ID) == 0 ? &gFactory : nullptr;
}

} // namespace

END_NAMESPACE_DISTRHO

DISTRHO_PLUGIN_EXPORT
const clap_plugin_entry_t clap_entry = {CLAP_VERSION, DISTRHO_NAMESPACE::clapInit,
                                        DISTRHO_NAMESPACE::clapDeinit,
                                        DISTRHO_NAMESPACE::clapGetFactory};
