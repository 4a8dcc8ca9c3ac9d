// The built VST3 and CLAP binaries loaded the way a host loads them: dlopen, the entry point, the
// factory, one instance created and initialised, then its buses and parameters read back through
// the plug-in interfaces alone. Nothing here links the plug-in; what the host sees is what ships.
#include "DistrhoPluginInfo.h"
#include "HostSupport.hpp"
#include "Parameters.hpp"
#include "Vst3Host.hpp"

#include "clap/entry.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/params.h"
#include "clap/host.h"
#include "clap/plugin-factory.h"
#include "clap/plugin.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"
#include "travesty/host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace velmora;
using velmora::host::Cleanup;
using velmora::host::Module;
using velmora::host::vst3::HostApplication;
using velmora::host::vst3::queryInterface;
using velmora::host::vst3::release;

namespace
{

// Narrows a zero-terminated string of 16-bit units to bytes by keeping the low byte of each, which
// leaves ASCII text as it is; an empty input gives an empty string. The result is meant for
// comparing ASCII parameter names, not for text in general.
std::string fromUtf16(const int16_t* text, size_t capacity)
{
    std::string out;
    // The capacity is tested before the character, so an array filled to its last unit with no
    // terminator is not read past its end.
    for (size_t i = 0; i < capacity && text[i] != 0; ++i)
        out.push_back(static_cast<char>(text[i]));
    return out;
}

// Our parameters as the host lists them, in the host's order.
struct HostParameter
{
    std::string name;
    // Taken from the read-only flag each format reports, so both tests can share one check.
    bool readOnly;
    bool bypass;
};

// Checks the host's list against the table: same names in the same order, the meters read-only
// and everything else writable, and the bypass designation on the "Bypass" row only.
void expectTableParameters(const std::vector<HostParameter>& params)
{
    // Stops here on a wrong count, since the loop uses the host's index to read the table and a
    // longer list would run past it. The assertion leaves only this function, so callers make this
    // call their last step.
    ASSERT_EQ(params.size(), 24u);
    uint32_t writable = 0, readOnly = 0;
    for (uint32_t i = 0; i < params.size(); ++i)
    {
        SCOPED_TRACE(kParameters[i].symbol);
        EXPECT_EQ(params[i].name, kParameters[i].name);
        EXPECT_EQ(params[i].readOnly, kParameters[i].kind == ParameterKind::Output);
        EXPECT_EQ(params[i].bypass, i == kParamBypass);
        // The conditional chooses which counter to increment. It goes by the host's flag, not the
        // table's kind, so the totals below are what the host sees: 20 writable and 4 read-only
        // make the 24 above.
        ++(params[i].readOnly ? readOnly : writable);
    }
    EXPECT_EQ(writable, 20u);
    EXPECT_EQ(readOnly, 4u);
}

// Walks from module entry to factory, component and controller, registering the matching undo
// right after each step succeeds. Locals are destroyed in reverse order, so an assertion that
// returns early still terminates objects before releasing them, and releases them before the
// module's exit function runs.
TEST(HostLoad, Vst3BundleAsAHostSeesIt)
{
    // Declared first so that it is destroyed last: the factory, the component and the controller
    // are all given its context below.
    HostApplication hostApp;
    Module module(VELMORA_VST3_BINARY);
    ASSERT_NE(module.handle(), nullptr) << module.error();

    using EntryFn = bool (*)(void*);
    using ExitFn = bool (*)();
    using FactoryFn = void* (*)();
    auto moduleEntry = reinterpret_cast<EntryFn>(module.symbol("ModuleEntry"));
    auto moduleExit = reinterpret_cast<ExitFn>(module.symbol("ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryFn>(module.symbol("GetPluginFactory"));
    ASSERT_NE(moduleEntry, nullptr);
    ASSERT_NE(moduleExit, nullptr);
    ASSERT_NE(getFactory, nullptr);
    // The entry function runs before the factory is asked for, and its exit is registered only
    // once it has returned true, so a failed entry is not paired with an exit.
    ASSERT_TRUE(moduleEntry(module.handle()));
    Cleanup exitModule([&] { moduleExit(); });

    auto** factory = static_cast<v3_plugin_factory**>(getFactory());
    ASSERT_NE(factory, nullptr);
    Cleanup releaseFactory([&] { release(factory); });

    v3_factory_info factoryInfo{};
    ASSERT_EQ(v3_cpp_obj(factory)->get_factory_info(factory, &factoryInfo), V3_OK);
    EXPECT_STREQ(factoryInfo.vendor, "Kestrane");

    // The audio module class: the one a host instantiates.
    const int32_t classCount = v3_cpp_obj(factory)->num_classes(factory);
    // -1 stands for no match. The loop condition ends the search at the first match, so classInfo
    // still holds that class afterwards: with a match at index 1, index 2 is not fetched and
    // cannot overwrite the class_id used to create the instance.
    int32_t moduleClass = -1;
    v3_class_info classInfo{};
    for (int32_t i = 0; i < classCount && moduleClass < 0; ++i)
        if (v3_cpp_obj(factory)->get_class_info(factory, i, &classInfo) == V3_OK &&
            std::strcmp(classInfo.category, "Audio Module Class") == 0)
            moduleClass = i;
    ASSERT_GE(moduleClass, 0) << "no audio module class among " << classCount;
    EXPECT_STREQ(classInfo.name, "VELMORA");

    // A successful query adds a reference of its own, so this pointer is released separately from
    // the factory it came from.
    auto** factory2 = queryInterface<v3_plugin_factory_2>(factory, v3_plugin_factory_2_iid);
    ASSERT_NE(factory2, nullptr);
    Cleanup releaseFactory2([&] { release(factory2); });
    v3_class_info_2 info2{};
    // The index found through the first interface is used again here, so both descriptions must be
    // of the same class.
    ASSERT_EQ(v3_cpp_obj(factory2)->get_class_info_2(factory2, moduleClass, &info2), V3_OK);
    EXPECT_STREQ(info2.name, "VELMORA");
    EXPECT_STREQ(info2.vendor, "Kestrane");
    EXPECT_STREQ(info2.version, "0.1.2");
    EXPECT_STREQ(info2.sub_categories, "Fx|Dynamics|EQ");

    // Hosts hand their application to the factory before creating anything.
    auto** factory3 = queryInterface<v3_plugin_factory_3>(factory, v3_plugin_factory_3_iid);
    ASSERT_NE(factory3, nullptr);
    Cleanup releaseFactory3([&] { release(factory3); });
    ASSERT_EQ(v3_cpp_obj(factory3)->set_host_context(factory3, hostApp.context()), V3_OK);

    v3_component** component = nullptr;
    ASSERT_EQ(v3_cpp_obj(factory)->create_instance(factory, classInfo.class_id, v3_component_iid,
                                                   reinterpret_cast<void**>(&component)),
              V3_OK);
    ASSERT_NE(component, nullptr);
    Cleanup releaseComponent([&] { release(component); });

    // The component interface begins with the plug-in base's methods, so a cast is enough. It
    // takes no reference, which is why this pointer is terminated but not released.
    auto** componentBase = reinterpret_cast<v3_plugin_base**>(component);
    ASSERT_EQ(v3_cpp_obj(componentBase)->initialize(componentBase, hostApp.context()), V3_OK);
    Cleanup terminateComponent([&] { v3_cpp_obj(componentBase)->terminate(componentBase); });

    for (const int32_t direction : {V3_INPUT, V3_OUTPUT})
    {
        SCOPED_TRACE(v3_bus_direction_str(direction));
        ASSERT_EQ(v3_cpp_obj(component)->get_bus_count(component, V3_AUDIO, direction), 1);
        v3_bus_info bus{};
        ASSERT_EQ(v3_cpp_obj(component)->get_bus_info(component, V3_AUDIO, direction, 0, &bus),
                  V3_OK);
        EXPECT_EQ(bus.channel_count, 2);
        EXPECT_EQ(bus.bus_type, V3_MAIN);
    }

    // With direct access the component is its own controller; a split build names a
    // separate controller class instead, which the host creates and initialises itself.
    auto** controller = queryInterface<v3_edit_controller>(component, v3_edit_controller_iid);
    // Null means the component does not offer the controller interface itself. Either branch
    // leaves one reference in controller, so the single release below fits both.
    if (controller == nullptr)
    {
        v3_tuid controllerClass{};
        ASSERT_EQ(v3_cpp_obj(component)->get_controller_class_id(component, controllerClass),
                  V3_OK);
        ASSERT_EQ(v3_cpp_obj(factory)->create_instance(factory, controllerClass,
                                                       v3_edit_controller_iid,
                                                       reinterpret_cast<void**>(&controller)),
                  V3_OK);
    }
    ASSERT_NE(controller, nullptr);
    Cleanup releaseController([&] { release(controller); });
    auto** controllerBase = reinterpret_cast<v3_plugin_base**>(controller);
    ASSERT_EQ(v3_cpp_obj(controllerBase)->initialize(controllerBase, hostApp.context()), V3_OK);
    Cleanup terminateController([&] { v3_cpp_obj(controllerBase)->terminate(controllerBase); });

    // The wrapper lists its own hidden parameters (the program, for one) ahead of ours.
    const int32_t count = v3_cpp_obj(controller)->get_parameter_count(controller);
    std::vector<HostParameter> ours;
    for (int32_t i = 0; i < count; ++i)
    {
        v3_param_info info{};
        ASSERT_EQ(v3_cpp_obj(controller)->get_parameter_info(controller, i, &info), V3_OK);
        if (info.flags & V3_PARAM_IS_HIDDEN)
        {
            // Holds only until the first visible parameter is stored: hidden ones at indices 0 and
            // 1 pass, but one after a visible parameter fails. Skipping them makes position 0 in
            // the list match row 0 of the table.
            EXPECT_TRUE(ours.empty()) << "hidden parameter " << i << " among ours";
            continue;
        }
        // 128 is the title array's length in 16-bit units, not in bytes.
        ours.push_back({fromUtf16(info.title, 128), (info.flags & V3_PARAM_READ_ONLY) != 0,
                        (info.flags & V3_PARAM_IS_BYPASS) != 0});
    }
    expectTableParameters(ours);
}

// A host that offers no extensions and ignores every request: enough for a plug-in that must
// not depend on any of them to describe itself.
clap_host_t minimalClapHost()
{
    clap_host_t host{};
    host.clap_version = CLAP_VERSION;
    host.name = "Velmora load test";
    host.vendor = "";
    host.url = "";
    host.version = "1.0";
    // Lambdas without captures convert to the plain function pointers the C structure holds.
    // Answering null to every extension query tells the plug-in that none is available.
    host.get_extension = [](const clap_host_t*, const char*) -> const void* { return nullptr; };
    host.request_restart = [](const clap_host_t*) {};
    host.request_process = [](const clap_host_t*) {};
    host.request_callback = [](const clap_host_t*) {};
    return host;
}

// Follows the CLAP order: entry initialised, factory, descriptor, plug-in created and initialised,
// and only then its extensions queried. Cleanups undo this in reverse, so the plug-in is destroyed
// before the entry is deinitialised and the module goes.
TEST(HostLoad, ClapFileAsAHostSeesIt)
{
    Module module(VELMORA_CLAP_BINARY);
    ASSERT_NE(module.handle(), nullptr) << module.error();

    const auto* entry = static_cast<const clap_plugin_entry_t*>(module.symbol("clap_entry"));
    ASSERT_NE(entry, nullptr);
    // The version is checked before any entry function is called, because an incompatible one
    // could not be relied on to have the same layout.
    ASSERT_TRUE(clap_version_is_compatible(entry->clap_version));
    ASSERT_TRUE(entry->init(VELMORA_CLAP_BINARY));
    Cleanup deinit([&] { entry->deinit(); });

    const auto* factory =
        static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    ASSERT_NE(factory, nullptr);
    ASSERT_EQ(factory->get_plugin_count(factory), 1u);

    const clap_plugin_descriptor_t* desc = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(desc, nullptr);
    EXPECT_STREQ(desc->name, "VELMORA");
    EXPECT_STREQ(desc->vendor, "Kestrane");
    EXPECT_STREQ(desc->version, "0.1.2");
    EXPECT_STREQ(desc->url, VELMORA_HOME_PAGE);
    std::vector<std::string> features;
    // The feature list has no count and ends with a null pointer; a null list reads as empty. The
    // comparison below then checks order as well as content.
    for (const char* const* f = desc->features; f != nullptr && *f != nullptr; ++f)
        features.emplace_back(*f);
    EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "equalizer", "compressor",
                                                  "analyzer", "stereo"}));

    // The plug-in is given this structure's address, so it is a named local declared ahead of the
    // plug-in's cleanup and outlives it.
    const clap_host_t host = minimalClapHost();
    const clap_plugin_t* plugin = factory->create_plugin(factory, &host, desc->id);
    ASSERT_NE(plugin, nullptr);
    // Registered before init, since a created plug-in has to be destroyed even when its init
    // fails.
    Cleanup destroy([&] { plugin->destroy(plugin); });
    ASSERT_TRUE(plugin->init(plugin));
    EXPECT_STREQ(plugin->desc->version, "0.1.2");

    const auto* ports = static_cast<const clap_plugin_audio_ports_t*>(
        plugin->get_extension(plugin, CLAP_EXT_AUDIO_PORTS));
    ASSERT_NE(ports, nullptr);
    for (const bool input : {true, false})
    {
        SCOPED_TRACE(input ? "input" : "output");
        ASSERT_EQ(ports->count(plugin, input), 1u);
        clap_audio_port_info_t port{};
        ASSERT_TRUE(ports->get(plugin, 0, input, &port));
        EXPECT_EQ(port.channel_count, 2u);
        EXPECT_TRUE(port.flags & CLAP_AUDIO_PORT_IS_MAIN);
        // Compares the text, because the plug-in's string and the host's constant are separate
        // arrays in separate binaries.
        EXPECT_STREQ(port.port_type, CLAP_PORT_STEREO);
    }

    const auto* params =
        static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    ASSERT_NE(params, nullptr);
    std::vector<HostParameter> ours;
    // Nothing is filtered here, unlike in the VST3 test: a parameter the plug-in adds to its own
    // would change the count and fail the shared check.
    for (uint32_t i = 0; i < params->count(plugin); ++i)
    {
        clap_param_info_t info{};
        ASSERT_TRUE(params->get_info(plugin, i, &info));
        // The name is copied into a string, so the entry stays valid when info goes out of scope
        // at the end of the pass.
        ours.push_back({info.name, (info.flags & CLAP_PARAM_IS_READONLY) != 0,
                        (info.flags & CLAP_PARAM_IS_BYPASS) != 0});
    }
    expectTableParameters(ours);
}

} // namespace
