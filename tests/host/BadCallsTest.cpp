// A host with bugs: every call of a table of bad calls made on the shipped binaries, which must
// ignore (or refuse, where the interface can say so) what they cannot use, without touching
// memory that is not theirs, and keep working for the good calls that follow. The test command
// runs this table under a memory checker as well, where an invalid read or write fails it even
// when nothing crashes.
#include "Instances.hpp"

#include "lv2/atom.h"
#include "lv2/buf-size.h"
#include "lv2/lv2.h"
#include "lv2/lv2_programs.h"
#include "lv2/options.h"
#include "lv2/parameters.h"
#include "lv2/state.h"
#include "lv2/urid.h"
#include "lv2/patch.h"
#include "lv2/worker.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

using namespace velmora;
using namespace velmora::host;

namespace
{

constexpr uint32_t kFrames = 256;

// Ids no parameter has: just past the table, past the framework's internal ones, far out, and
// the largest.
const std::vector<uint32_t> kUnknownIds = {kParameterCount, 40, 1000, 100000,
                                           std::numeric_limits<uint32_t>::max() - 1};

struct ClapBuffers
{
    std::vector<float> inL = std::vector<float>(kFrames, 0.25f);
    std::vector<float> inR = std::vector<float>(kFrames, -0.25f);
    std::vector<float> outL = std::vector<float>(kFrames, 0.0f);
    std::vector<float> outR = std::vector<float>(kFrames, 0.0f);
};

// One block with the events given, through the host's own (valid) buffers.
clap_process_status playBlock(clap::Plugin& plugin, const std::vector<clap::Event>& events)
{
    ClapBuffers b;
    clap::OutputEvents output;
    return plugin.process(b.inL.data(), b.inR.data(), b.outL.data(), b.outR.data(), kFrames,
                          events.data(), events.size(), output);
}

TEST(BadCallsClap, UnknownParameterIdsInEventsAreDroppedAndTheRestApplied)
{
    for (const bool flushed : {false, true})
    {
        SCOPED_TRACE(flushed ? "params.flush" : "process");
        ClapInstance a;
        ASSERT_EQ(a.error(), "");
        ASSERT_TRUE(a.plugin->activate(4096));
        const clap_id intensity = a.plugin->id(kParamIntensity);
        const clap_id inPeak = a.plugin->id(kParamInPeak);
        double value = 10.0;
        for (const uint32_t bad : kUnknownIds)
        {
            SCOPED_TRACE("id " + std::to_string(bad));
            value += 1.0;
            // A bad id first, then a good one in the same block: the good one still counts.
            const std::vector<clap::Event> events = {{bad, 0, 50.0}, {intensity, 0, value}};
            if (flushed)
            {
                clap::OutputEvents output;
                a.plugin->flush(events.data(), events.size(), output);
            }
            else
            {
                ASSERT_NE(playBlock(*a.plugin, events), CLAP_PROCESS_ERROR);
            }
            EXPECT_EQ(a.plugin->value(intensity), value);
        }
        // A meter is read-only; values that are not numbers are nothing to apply.
        const double intensityBefore = a.plugin->value(intensity);
        const std::vector<clap::Event> junk = {
            {inPeak, 0, 3.0},
            {intensity, 0, std::nan("")},
            {intensity, 0, std::numeric_limits<double>::infinity()},
        };
        ASSERT_NE(playBlock(*a.plugin, junk), CLAP_PROCESS_ERROR);
        EXPECT_EQ(a.plugin->value(intensity), intensityBefore);
        EXPECT_NE(a.plugin->value(inPeak), 3.0);
    }
}

TEST(BadCallsClap, QueriesAboutUnknownIdsOrWithoutAnAnswerBufferFail)
{
    ClapInstance a;
    ASSERT_EQ(a.error(), "");
    const clap_plugin_t* p = a.plugin->plugin();
    const clap_plugin_params_t* params = a.plugin->params();
    const clap_plugin_audio_ports_t* ports = a.plugin->ports();
    const clap_id good = a.plugin->id(kParamIntensity);
    for (const uint32_t bad : kUnknownIds)
    {
        SCOPED_TRACE("id " + std::to_string(bad));
        clap_param_info_t info{};
        double value = 0.0;
        char text[64] = "x";
        EXPECT_FALSE(params->get_info(p, bad, &info));
        EXPECT_FALSE(params->get_value(p, bad, &value));
        EXPECT_FALSE(params->value_to_text(p, bad, 1.0, text, sizeof text));
        EXPECT_FALSE(params->text_to_value(p, bad, "1", &value));
        clap_audio_port_info_t port{};
        EXPECT_FALSE(ports->get(p, bad, true, &port));
        EXPECT_FALSE(ports->get(p, bad, false, &port));
    }
    double value = 0.0;
    char text[64];
    EXPECT_FALSE(params->get_info(p, 0, nullptr));
    EXPECT_FALSE(params->get_value(p, good, nullptr));
    EXPECT_FALSE(params->value_to_text(p, good, 1.0, nullptr, 64));
    EXPECT_FALSE(params->value_to_text(p, good, 1.0, text, 0));
    EXPECT_FALSE(params->text_to_value(p, good, nullptr, &value));
    EXPECT_FALSE(params->text_to_value(p, good, "1", nullptr));
    EXPECT_FALSE(ports->get(p, 0, true, nullptr));
    // The good calls still answer.
    EXPECT_TRUE(params->get_value(p, good, &value));
    EXPECT_TRUE(params->value_to_text(p, good, 1.0, text, sizeof text));
}

// The framework allocates for the announced largest block: an absurd one must be refused before
// it takes gigabytes or throws through the interface.
TEST(BadCallsClap, AnAbsurdLargestBlockIsRefused)
{
    ClapInstance a;
    ASSERT_EQ(a.error(), "");
    const clap_plugin_t* p = a.plugin->plugin();
    EXPECT_FALSE(p->activate(p, kSampleRate, 1, std::numeric_limits<uint32_t>::max()));
    EXPECT_FALSE(p->activate(p, kSampleRate, 1, (1u << 20) + 1));
    ASSERT_TRUE(a.plugin->activate(4096));
    EXPECT_NE(playBlock(*a.plugin, {}), CLAP_PROCESS_ERROR);
}

TEST(BadCallsClap, ProcessWithBuffersThatAreNotTheStereoPairFails)
{
    ClapInstance a;
    ASSERT_EQ(a.error(), "");
    ASSERT_TRUE(a.plugin->activate(4096));
    const clap_plugin_t* p = a.plugin->plugin();

    ClapBuffers b;
    std::vector<float> spare(kFrames, 0.0f);
    float* inputs[5] = {b.inL.data(), b.inR.data(), spare.data(), spare.data(), spare.data()};
    float* outputs[5] = {b.outL.data(), b.outR.data(), spare.data(), spare.data(), spare.data()};
    float* withNull[2] = {b.inL.data(), nullptr};
    struct Case
    {
        const char* name;
        std::function<void(clap_audio_buffer_t&, clap_audio_buffer_t&, clap_process_t&)> spoil;
    };
    const Case cases[] = {
        {"five input channels", [](auto& in, auto&, auto&) { in.channel_count = 5; }},
        {"five output channels", [](auto&, auto& out, auto&) { out.channel_count = 5; }},
        {"one input channel", [](auto& in, auto&, auto&) { in.channel_count = 1; }},
        {"two input buffers", [](auto&, auto&, auto& pr) { pr.audio_inputs_count = 2; }},
        {"no input buffer", [](auto&, auto&, auto& pr) { pr.audio_inputs_count = 0; }},
        {"no output buffer", [](auto&, auto&, auto& pr) { pr.audio_outputs = nullptr; }},
        {"no channel array", [](auto& in, auto&, auto&) { in.data32 = nullptr; }},
        {"a missing channel", [&](auto& in, auto&, auto&) { in.data32 = withNull; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        clap_audio_buffer_t in[2]{}, out[2]{};
        in[0].data32 = inputs;
        in[0].channel_count = 2;
        in[1] = in[0];
        out[0].data32 = outputs;
        out[0].channel_count = 2;
        out[1] = out[0];
        clap_process_t pr{};
        pr.frames_count = kFrames;
        pr.audio_inputs = in;
        pr.audio_outputs = out;
        pr.audio_inputs_count = 1;
        pr.audio_outputs_count = 1;
        c.spoil(in[0], out[0], pr);
        EXPECT_EQ(p->process(p, &pr), CLAP_PROCESS_ERROR);
        // The spare channels were never written.
        EXPECT_EQ(std::count(spare.begin(), spare.end(), 0.0f), long(kFrames));
    }
    EXPECT_EQ(p->process(p, nullptr), CLAP_PROCESS_ERROR);
    // And the instance still plays.
    EXPECT_NE(playBlock(*a.plugin, {}), CLAP_PROCESS_ERROR);
}

// ---------------------------------------------------------------------------------------------
// Both formats

// Hosts read and write states in pieces of their own choosing. The framework's VST3 wrapper
// alone failed loads in pieces of 7 or 23 bytes while reporting success (role, intensity, low
// and output back at their defaults), and stored the first piece over and over into a stream
// that took at most 64 bytes a call. Its CLAP wrapper alone failed loads through reads of 23 or
// 64 bytes, reported success with every setting lost for reads of 1 to 7 bytes, and success
// with the wrong bytes for saves through short writes. One table of piece sizes for both; only
// the VST3 row carries the BadCalls prefix that the memory checker's run selects, the CLAP row
// runs with the other CLAP host tests.
template <typename Format> class StreamPieces : public ::testing::Test
{
};
TYPED_TEST_SUITE_P(StreamPieces);

// Settings away from their defaults before the save. The VST3 instance takes them in a
// processed block under the memory checker: three the wrapper alone lost in small pieces, and
// not the low band's dynamics, which would take the chain into instructions the memory checker
// cannot run. The CLAP instance takes them without processing: every stage's.
template <typename Format> std::vector<Setting> settingsBeforeTheSave()
{
    if constexpr (std::is_same_v<Format, Vst3Instance>)
        return {{"intensity", 0.337}, {"role", 0.6}, {"width", 0.4}, {"output", 0.3}};
    else
        return withSettings(kStageSettings, {{"intensity", 0.337}, {"role", 0.6}});
}

TYPED_TEST_P(StreamPieces, StateSurvivesAnyStreamPieceSize)
{
    // A short state, and one whose long reference path makes it span several of the
    // framework's 511-byte reads.
    const std::string paths[] = {"/a/ref.wav", "/" + std::string(300, 'x') + "/referencia ñ.wav"};
    const size_t pieces[] = {1, 2, 3, 5, 7, 23, 64, 510, 511, 512, 4096};
    for (const std::string& path : paths)
    {
        TypeParam a;
        ASSERT_EQ(a.error(), "");
        ASSERT_TRUE(a.apply(settingsBeforeTheSave<TypeParam>()));
        ASSERT_TRUE(a.load(withStateValue(a.save(), "reference", path)));
        const std::string whole = a.save();
        const auto values = a.inputValues();
        ASSERT_EQ(values[kParamRole].second, 3.0f);

        for (const size_t piece : pieces)
        {
            SCOPED_TRACE(std::to_string(whole.size()) + "-byte state in pieces of " +
                         std::to_string(piece) + " bytes");
            std::string written;
            EXPECT_TRUE(a.save(&written, piece));
            EXPECT_EQ(written, whole) << "the saved bytes depend on how the host writes them";

            TypeParam b;
            ASSERT_EQ(b.error(), "");
            EXPECT_TRUE(b.load(whole, piece));
            const auto restored = b.inputValues();
            size_t lost = 0;
            for (uint32_t i = 0; i < kInputParameterCount; ++i)
                lost += restored[i].second != values[i].second;
            EXPECT_EQ(lost, 0u) << "settings lost in the load";
            EXPECT_EQ(b.save(), whole);
        }
    }
}

REGISTER_TYPED_TEST_SUITE_P(StreamPieces, StateSurvivesAnyStreamPieceSize);
INSTANTIATE_TYPED_TEST_SUITE_P(BadCallsVst3, StreamPieces, ::testing::Types<Vst3Instance>);
INSTANTIATE_TYPED_TEST_SUITE_P(HostClap, StreamPieces, ::testing::Types<ClapInstance>);

// ---------------------------------------------------------------------------------------------
// VST3

// The processor interface of an instance, as a host asks the component for it.
v3_audio_processor** processorOf(vst3::Plugin& plugin)
{
    return vst3::queryInterface<v3_audio_processor>(plugin.component(), v3_audio_processor_iid);
}

TEST(BadCallsVst3, UnknownIdsInABlockLeaveTheOtherChangesApplied)
{
    Vst3Instance a;
    ASSERT_EQ(a.error(), "");
    ASSERT_EQ(a.start(), V3_OK);
    const v3_param_id intensity = a.plugin->id(kParamIntensity);
    const v3_param_id inPeak = a.plugin->id(kParamInPeak);
    double normalized = 0.1;
    for (const uint32_t bad : kUnknownIds)
    {
        SCOPED_TRACE("id " + std::to_string(bad));
        normalized += 0.05;
        // The unknown id first: the wrapper alone stopped reading the block's changes there.
        const vst3::Point points[] = {{bad, 0, 0.5}, {intensity, 0, normalized}};
        ClapBuffers b;
        vst3::ParameterChanges output;
        ASSERT_EQ(a.plugin->process(b.inL.data(), b.inR.data(), b.outL.data(), b.outR.data(),
                                    kFrames, points, 2, output),
                  V3_OK);
        EXPECT_NEAR(a.plugin->normalized(intensity), normalized, 1e-6);
    }
    // A meter is the plug-in's to set.
    const double meter = a.plugin->normalized(inPeak);
    const vst3::Point points[] = {{inPeak, 0, 0.99}};
    ClapBuffers b;
    vst3::ParameterChanges output;
    ASSERT_EQ(a.plugin->process(b.inL.data(), b.inR.data(), b.outL.data(), b.outR.data(), kFrames,
                                points, 1, output),
              V3_OK);
    EXPECT_EQ(a.plugin->normalized(inPeak), meter);
}

TEST(BadCallsVst3, ControllerAndBusCallsAboutUnknownIdsFail)
{
    Vst3Instance a;
    ASSERT_EQ(a.error(), "");
    v3_edit_controller** controller = a.plugin->controller();
    v3_component** component = a.plugin->component();
    const v3_param_id intensity = a.plugin->id(kParamIntensity);
    // The wrapper's internal parameters come before ours: its ids run to the count it reports.
    const int32_t count = v3_cpp_obj(controller)->get_parameter_count(controller);
    for (const uint32_t bad : {uint32_t(count), 40u, 1000u, 100000u,
                               std::numeric_limits<uint32_t>::max() - 1})
    {
        SCOPED_TRACE("id " + std::to_string(bad));
        EXPECT_NE(v3_cpp_obj(controller)->set_parameter_normalised(controller, bad, 0.5), V3_OK);
        v3_str_128 text{};
        EXPECT_NE(v3_cpp_obj(controller)->get_parameter_string_for_value(controller, bad, 0.5,
                                                                          text),
                  V3_OK);
        int16_t input[] = {'1', 0};
        double value = 0.0;
        EXPECT_NE(
            v3_cpp_obj(controller)->get_parameter_value_for_string(controller, bad, input, &value),
            V3_OK);
        EXPECT_EQ(v3_cpp_obj(controller)->get_parameter_normalised(controller, bad), 0.0);
    }
    for (const int32_t index : {-1, count, count + 1, 1000})
    {
        v3_param_info info{};
        EXPECT_NE(v3_cpp_obj(controller)->get_parameter_info(controller, index, &info), V3_OK)
            << "parameter index " << index;
    }
    EXPECT_NE(v3_cpp_obj(controller)->set_parameter_normalised(controller, intensity, std::nan("")),
              V3_OK);
    // The good calls still answer.
    EXPECT_EQ(v3_cpp_obj(controller)->set_parameter_normalised(controller, intensity, 0.25), V3_OK);
    v3_str_128 text{};
    EXPECT_EQ(
        v3_cpp_obj(controller)->get_parameter_string_for_value(controller, intensity, 0.25, text),
        V3_OK);

    struct Bus
    {
        int32_t type, direction, index;
    };
    for (const Bus bus : {Bus{V3_AUDIO, V3_INPUT, 1}, Bus{V3_AUDIO, V3_OUTPUT, -1},
                          Bus{V3_AUDIO, V3_INPUT, 1000}, Bus{7, V3_INPUT, 0},
                          Bus{V3_AUDIO, 9, 0}, Bus{V3_EVENT, V3_INPUT, 0}})
    {
        SCOPED_TRACE("bus " + std::to_string(bus.type) + "/" + std::to_string(bus.direction) +
                     "/" + std::to_string(bus.index));
        v3_bus_info info{};
        EXPECT_NE(v3_cpp_obj(component)->get_bus_info(component, bus.type, bus.direction,
                                                       bus.index, &info),
                  V3_OK);
        EXPECT_NE(v3_cpp_obj(component)->activate_bus(component, bus.type, bus.direction,
                                                       bus.index, true),
                  V3_OK);
    }
    v3_bus_info info{};
    EXPECT_EQ(v3_cpp_obj(component)->get_bus_info(component, V3_AUDIO, V3_INPUT, 0, &info), V3_OK);
}

// Found by fuzzing: a set-up announcing two billion frames had the framework allocate 8 GB.
TEST(BadCallsVst3, AnAbsurdLargestBlockIsRefused)
{
    Vst3Instance a;
    ASSERT_EQ(a.error(), "");
    v3_audio_processor** processor = processorOf(*a.plugin);
    ASSERT_NE(processor, nullptr);
    for (const int32_t block : {std::numeric_limits<int32_t>::max(), (1 << 20) + 1, 0, -5})
    {
        v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, block, double(kSampleRate)};
        EXPECT_NE(v3_cpp_obj(processor)->setup_processing(processor, &setup), V3_OK)
            << "largest block " << block;
    }
    vst3::release(processor);
    ASSERT_EQ(a.start(4096), V3_OK);
    ClapBuffers b;
    vst3::ParameterChanges output;
    EXPECT_EQ(a.plugin->process(b.inL.data(), b.inR.data(), b.outL.data(), b.outR.data(), kFrames,
                                nullptr, 0, output),
              V3_OK);
}

TEST(BadCallsVst3, ProcessOutsideTheAnnouncedBlockOrWithMissingChannelsFails)
{
    // Before any set-up there is no block size at all.
    {
        Vst3Instance fresh;
        ASSERT_EQ(fresh.error(), "");
        ClapBuffers b;
        vst3::ParameterChanges output;
        EXPECT_NE(fresh.plugin->process(b.inL.data(), b.inR.data(), b.outL.data(),
                                        b.outR.data(), kFrames, nullptr, 0, output),
                  V3_OK);
    }

    Vst3Instance a;
    ASSERT_EQ(a.error(), "");
    ASSERT_EQ(a.start(int32_t(kFrames)), V3_OK);
    v3_audio_processor** processor = processorOf(*a.plugin);
    ASSERT_NE(processor, nullptr);
    ClapBuffers b;
    std::vector<float> longer(4 * kFrames, 0.0f);
    float* inputs[2] = {b.inL.data(), b.inR.data()};
    float* outputs[2] = {b.outL.data(), b.outR.data()};
    float* withNull[2] = {b.inL.data(), nullptr};
    struct Case
    {
        const char* name;
        std::function<void(v3_audio_bus_buffers&, v3_process_data&)> spoil;
    };
    const Case cases[] = {
        {"a block longer than announced", [](auto&, auto& d) { d.nframes = 2 * kFrames; }},
        {"a negative block", [](auto&, auto& d) { d.nframes = -1; }},
        {"one input channel", [](auto& in, auto&) { in.num_channels = 1; }},
        {"three input channels", [](auto& in, auto&) { in.num_channels = 3; }},
        {"a missing channel", [&](auto& in, auto&) { in.channel_buffers_32 = withNull; }},
        {"no channel array", [](auto& in, auto&) { in.channel_buffers_32 = nullptr; }},
        {"no input bus", [](auto&, auto& d) { d.num_input_buses = 0; }},
        {"no output buses", [](auto&, auto& d) { d.outputs = nullptr; }},
        {"64-bit samples", [](auto&, auto& d) { d.symbolic_sample_size = V3_SAMPLE_64; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        v3_audio_bus_buffers in{}, out{};
        in.num_channels = 2;
        in.channel_buffers_32 = inputs;
        out.num_channels = 2;
        out.channel_buffers_32 = outputs;
        v3_process_data d{};
        d.process_mode = V3_REALTIME;
        d.symbolic_sample_size = V3_SAMPLE_32;
        d.nframes = kFrames;
        d.num_input_buses = 1;
        d.num_output_buses = 1;
        d.inputs = &in;
        d.outputs = &out;
        c.spoil(in, d);
        EXPECT_NE(v3_cpp_obj(processor)->process(processor, &d), V3_OK);
    }
    EXPECT_NE(v3_cpp_obj(processor)->process(processor, nullptr), V3_OK);
    // Found by fuzzing: with the buses switched off (by the host, or by an arrangement the
    // wrapper refuses) the wrapper's block loop read past its table of enabled channels.
    // Switched off, a bus still plays what the host gives it.
    v3_speaker_arrangement none = 0;
    v3_cpp_obj(processor)->set_bus_arrangements(processor, &none, 1, &none, 1);
    {
        vst3::ParameterChanges output;
        EXPECT_EQ(a.plugin->process(b.inL.data(), b.inR.data(), b.outL.data(), b.outR.data(),
                                    kFrames, nullptr, 0, output),
                  V3_OK);
    }
    for (const int32_t direction : {V3_INPUT, V3_OUTPUT})
        EXPECT_EQ(v3_cpp_obj(a.plugin->component())
                      ->activate_bus(a.plugin->component(), V3_AUDIO, direction, 0, false),
                  V3_OK);
    {
        vst3::ParameterChanges output;
        EXPECT_EQ(a.plugin->process(b.inL.data(), b.inR.data(), b.outL.data(), b.outR.data(),
                                    kFrames, nullptr, 0, output),
                  V3_OK);
    }
    // And the announced block still plays.
    vst3::ParameterChanges output;
    EXPECT_EQ(a.plugin->process(b.inL.data(), b.inR.data(), b.outL.data(), b.outR.data(), kFrames,
                                nullptr, 0, output),
              V3_OK);
    vst3::release(processor);
}

// ---------------------------------------------------------------------------------------------
// LV2: the features the plug-in asks for, and nothing more.

class Lv2Host
{
public:
    Lv2Host()
    {
        const std::string path = std::string(VELMORA_LV2_BUNDLE) + "/Velmora.so";
        library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        auto entry = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(
            dlsym(library, "lv2_descriptor"));
        descriptor = entry != nullptr ? entry(0) : nullptr;
        if (descriptor == nullptr)
            return;
        const int32_t block = int32_t(kFrames);
        const float rate = float(kSampleRate);
        blockLength = block;
        sampleRate = rate;
        options[0] = {LV2_OPTIONS_INSTANCE, 0, map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                      map(LV2_ATOM__Int), &blockLength};
        options[1] = {LV2_OPTIONS_INSTANCE, 0, map(LV2_BUF_SIZE__nominalBlockLength),
                      sizeof(int32_t), map(LV2_ATOM__Int), &blockLength};
        options[2] = {LV2_OPTIONS_INSTANCE, 0, map(LV2_PARAMETERS__sampleRate), sizeof(float),
                      map(LV2_ATOM__Float), &sampleRate};
        options[3] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        const LV2_Feature* features[] = {&mapFeature, &optionsFeature, &workerFeature, nullptr};
        instance = descriptor->instantiate(descriptor, kSampleRate, VELMORA_LV2_BUNDLE, features);
        if (instance == nullptr)
            return;
        state = static_cast<const LV2_State_Interface*>(
            descriptor->extension_data(LV2_STATE__interface));
        programs = static_cast<const LV2_Programs_Interface*>(
            descriptor->extension_data(LV2_PROGRAMS__Interface));
    }
    ~Lv2Host()
    {
        if (instance != nullptr)
            descriptor->cleanup(instance);
        if (library != nullptr)
            dlclose(library);
    }
    Lv2Host(const Lv2Host&) = delete;
    Lv2Host& operator=(const Lv2Host&) = delete;

    LV2_URID map(const char* uri)
    {
        auto found = urids.find(uri);
        if (found != urids.end())
            return found->second;
        const LV2_URID id = LV2_URID(urids.size() + 1);
        urids[uri] = id;
        return id;
    }

    // The state as the plug-in saves it: key to (value, type).
    std::map<LV2_URID, std::pair<std::string, LV2_URID>> save()
    {
        std::map<LV2_URID, std::pair<std::string, LV2_URID>> saved;
        state->save(
            instance,
            [](LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type,
               uint32_t) -> LV2_State_Status
            {
                (*static_cast<std::map<LV2_URID, std::pair<std::string, LV2_URID>>*>(h))[key] = {
                    std::string(static_cast<const char*>(value), size), type};
                return LV2_STATE_SUCCESS;
            },
            &saved, 0, nullptr);
        return saved;
    }

    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle instance = nullptr;
    const LV2_State_Interface* state = nullptr;
    const LV2_Programs_Interface* programs = nullptr;

private:
    static LV2_URID mapUri(LV2_URID_Map_Handle self, const char* uri)
    {
        return static_cast<Lv2Host*>(self)->map(uri);
    }
    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle, uint32_t, const void*)
    {
        return LV2_WORKER_SUCCESS;
    }

    std::map<std::string, LV2_URID> urids;
    LV2_URID_Map uridMap{this, mapUri};
    LV2_Worker_Schedule worker{this, schedule};
    int32_t blockLength = 0;
    float sampleRate = 0.0f;
    LV2_Options_Option options[4]{};
    LV2_Feature mapFeature{LV2_URID__map, &uridMap};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
    LV2_Feature workerFeature{LV2_WORKER__schedule, &worker};
};

// What a host hands back for a restore: the same bytes for every key the plug-in asks for.
struct Retrieved
{
    const char* bytes;
    size_t size;
    LV2_URID type; // 0: the type the plug-in saved with
    std::map<LV2_URID, LV2_URID>* savedTypes;
};

const void* retrieveRow(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                        uint32_t* flags)
{
    auto* r = static_cast<Retrieved*>(handle);
    const auto saved = r->savedTypes->find(key);
    if (saved == r->savedTypes->end())
        return nullptr;
    *size = r->size;
    *type = r->type != 0 ? r->type : saved->second;
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return r->bytes;
}

TEST(BadCallsLv2, StateValuesOfTheWrongShapeAndBadIndicesLeaveTheInstanceWhole)
{
    Lv2Host host;
    ASSERT_NE(host.instance, nullptr) << dlerror();
    ASSERT_NE(host.state, nullptr);
    ASSERT_NE(host.programs, nullptr);
    std::map<LV2_URID, LV2_URID> savedTypes;
    for (const auto& [key, value] : host.save())
        savedTypes[key] = value.second;
    ASSERT_FALSE(savedTypes.empty());

    // A string stored without its terminating zero, its end told by its size alone: the bytes
    // after it are not the host's to give, and a memory checker sees any read of them.
    char* unterminated = static_cast<char*>(std::malloc(8));
    std::memcpy(unterminated, "/a/b.wav", 8);
    const char wellFormed[] = "/x.wav";
    const char embeddedZero[] = "ab\0cd";
    struct Row
    {
        const char* name;
        Retrieved value;
    };
    const Row rows[] = {
        {"a string without its terminating zero", {unterminated, 8, 0, &savedTypes}},
        {"a string of another type", {wellFormed, sizeof wellFormed, host.map(LV2_ATOM__Int), &savedTypes}},
        {"a zero in the middle", {embeddedZero, sizeof embeddedZero, 0, &savedTypes}},
        {"an empty value", {wellFormed, 0, 0, &savedTypes}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Retrieved value = row.value;
        EXPECT_EQ(host.state->restore(host.instance, retrieveRow, &value, 0, nullptr),
                  LV2_STATE_SUCCESS);
    }
    std::free(unterminated);

    // Ports the plug-in does not have, programs past the list and banks that wrap around.
    float sink[kFrames] = {};
    for (const uint32_t port : {1000u, 100000u, std::numeric_limits<uint32_t>::max()})
        host.descriptor->connect_port(host.instance, port, sink);
    EXPECT_EQ(host.programs->get_program(host.instance, 1000), nullptr);
    host.programs->select_program(host.instance, 0, 1000);
    // 33554432 * 128 wraps to 0: the first program, unless the bank is refused.
    host.programs->select_program(host.instance, 33554432u, 1);
    host.programs->select_program(host.instance, std::numeric_limits<uint32_t>::max(), 1);
    const auto after = host.save();
    ASSERT_EQ(after.size(), savedTypes.size());
}

// Bytes placed flush against a page that cannot be read: a read past their end faults at once,
// with or without a memory checker.
class GuardedBytes
{
public:
    GuardedBytes()
    {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        void* at = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED)
            return;
        base_ = static_cast<uint8_t*>(at);
        mprotect(base_ + page_, page_, PROT_NONE);
    }
    ~GuardedBytes()
    {
        if (base_ != nullptr)
            munmap(base_, 2 * page_);
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    bool ready() const { return base_ != nullptr; }
    // `bytes` copied so that their last byte is the last readable one.
    const void* place(const std::string& bytes)
    {
        uint8_t* at = base_ + page_ - bytes.size();
        std::memcpy(at, bytes.data(), bytes.size());
        return at;
    }

private:
    uint8_t* base_ = nullptr;
    size_t page_ = 0;
};

// An atom of `type` holding `body`, as the wrapper schedules an event's body for its worker.
std::string atomBytes(LV2_URID type, const std::string& body)
{
    LV2_Atom atom{uint32_t(body.size()), type};
    return std::string(reinterpret_cast<const char*>(&atom), sizeof atom) + body;
}

// A patch:Set object's body whose value is the path `path` (its terminating zero included only
// when the caller puts it in).
std::string patchSetBody(Lv2Host& host, const std::string& path)
{
    std::string body;
    const LV2_Atom_Object_Body head{0, host.map(LV2_PATCH__Set)};
    body.append(reinterpret_cast<const char*>(&head), sizeof head);
    const LV2_Atom_Property_Body property{host.map(LV2_PATCH__property), 0,
                                          {sizeof(LV2_URID), host.map(LV2_ATOM__URID)}};
    body.append(reinterpret_cast<const char*>(&property), sizeof property);
    const LV2_URID key = host.map("urn:distrho:reference");
    body.append(reinterpret_cast<const char*>(&key), sizeof key);
    body.append(4, '\0');
    const LV2_Atom_Property_Body value{host.map(LV2_PATCH__value), 0,
                                       {uint32_t(path.size()), host.map(LV2_ATOM__Path)}};
    body.append(reinterpret_cast<const char*>(&value), sizeof value);
    return body + path;
}

LV2_Worker_Status ignoreResponse(LV2_Worker_Respond_Handle, uint32_t, const void*)
{
    return LV2_WORKER_SUCCESS;
}

// Found by fuzzing: the editor's messages reach the worker as the atom the host passed on the
// event input, and the wrapper read their strings up to a zero the host need not have sent.
TEST(BadCallsLv2, WorkerJobsAreReadWithinTheirBytes)
{
    Lv2Host host;
    ASSERT_NE(host.instance, nullptr) << dlerror();
    const auto* worker = static_cast<const LV2_Worker_Interface*>(
        host.descriptor->extension_data(LV2_WORKER__interface));
    ASSERT_NE(worker, nullptr);
    GuardedBytes guarded;
    ASSERT_TRUE(guarded.ready());
    const LV2_URID keyValue = host.map("urn:distrho:KeyValueState");
    const LV2_URID object = host.map(LV2_ATOM__Object);
    const std::string wholePatch = patchSetBody(host, "/x.wav");
    const struct
    {
        const char* name;
        std::string job;
    } rows[] = {
        {"a key without its zero", atomBytes(keyValue, "reference")},
        {"a value without its zero", atomBytes(keyValue, std::string("cancel\0" "1", 8))},
        {"an empty message", atomBytes(keyValue, "")},
        {"a job shorter than an atom", std::string("\x01\x00\x00", 3)},
        {"a path without its zero", atomBytes(object, wholePatch)},
        {"an object cut inside its last property",
         atomBytes(object, wholePatch.substr(0, wholePatch.size() - 14))},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const void* job = guarded.place(row.job);
        worker->work(host.instance, ignoreResponse, nullptr, uint32_t(row.job.size()), job);
    }
    // A well-formed message still works.
    const std::string cancel = atomBytes(keyValue, std::string("cancel\0" "1\0", 9));
    EXPECT_EQ(worker->work(host.instance, ignoreResponse, nullptr, uint32_t(cancel.size()),
                           guarded.place(cancel)),
              LV2_WORKER_SUCCESS);
    EXPECT_FALSE(host.save().empty());
}

} // namespace
