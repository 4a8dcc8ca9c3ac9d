// One instance of each shipped binary, loaded and instantiated as a host would, for the host
// tests: the module and the plug-in object, with the first error either reported.
#pragma once

#include "ClapHost.hpp"
#include "Vst3Host.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmora::host
{

// The VST3 binary; after `start`, active and processing.
struct Vst3Instance
{
    vst3::LoadedModule module{VELMORA_VST3_BINARY};
    std::unique_ptr<vst3::Plugin> plugin;

    Vst3Instance()
    {
        if (module.error().empty())
            plugin = std::make_unique<vst3::Plugin>(module);
    }
    std::string error() const { return !module.error().empty() ? module.error() : plugin->error(); }
    v3_result start(int32_t maxBlock = 4096)
    {
        v3_result result = plugin->prepare(maxBlock);
        if (result == V3_OK)
            result = plugin->setActive(true);
        if (result == V3_OK)
            result = plugin->setProcessing(true);
        return result;
    }
    // The component's state.
    std::string save()
    {
        std::string component, controller;
        v3_result controllerResult = V3_OK;
        EXPECT_EQ(plugin->saveState(&component, &controllerResult, &controller), V3_OK);
        return component;
    }
    // All 20 input parameters as the controller reports them, in plug-in units.
    std::vector<std::pair<uint32_t, float>> inputValues() const
    {
        std::vector<std::pair<uint32_t, float>> values;
        for (uint32_t i = 0; i < kInputParameterCount; ++i)
        {
            const v3_param_id id = plugin->id(i);
            values.emplace_back(i, static_cast<float>(plugin->plain(id, plugin->normalized(id))));
        }
        return values;
    }
    // Loads another instance's saved state: the values it saved with come back, and saving
    // again gives the same bytes. Call inside ASSERT_NO_FATAL_FAILURE.
    void expectRestores(const std::string& saved,
                        const std::vector<std::pair<uint32_t, float>>& values)
    {
        ASSERT_EQ(error(), "");
        ASSERT_EQ(plugin->loadState(saved), V3_OK);
        const auto restored = inputValues();
        for (uint32_t i = 0; i < kInputParameterCount; ++i)
            EXPECT_EQ(restored[i].second, values[i].second) << kParameters[i].symbol;
        EXPECT_EQ(save(), saved) << "the restored instance saves other bytes";
    }
};

// The CLAP binary.
struct ClapInstance
{
    clap::LoadedModule module{VELMORA_CLAP_BINARY};
    std::unique_ptr<clap::Plugin> plugin;

    ClapInstance()
    {
        if (module.error().empty())
            plugin = std::make_unique<clap::Plugin>(module);
    }
    std::string error() const { return !module.error().empty() ? module.error() : plugin->error(); }
    std::string save()
    {
        std::string state;
        EXPECT_TRUE(plugin->save(&state));
        return state;
    }
    // All 20 input parameters as the plug-in reports them.
    std::vector<std::pair<uint32_t, float>> inputValues() const
    {
        std::vector<std::pair<uint32_t, float>> values;
        for (uint32_t i = 0; i < kInputParameterCount; ++i)
            values.emplace_back(i, static_cast<float>(plugin->value(plugin->id(i))));
        return values;
    }
};

} // namespace velmora::host
