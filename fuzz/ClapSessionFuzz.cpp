// The shipped CLAP binary (built with AddressSanitizer and UndefinedBehaviorSanitizer) driven by
// a host whose every step comes from the fuzzer's bytes: activation at any rate and block size,
// blocks of any length up to the announced one with parameter events of any id, type, space,
// size and value, the parameter queries, state saves and loads of arbitrary bytes in arbitrary
// pieces, and the audio port queries. Whatever the bytes, the plug-in must not touch memory that
// is not its own or hit undefined behaviour. The binary's path comes from VELMORA_FUZZ_CLAP.
#include "clap/entry.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/host.h"
#include "clap/plugin-factory.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{

const clap_plugin_entry_t* loadEntry()
{
    const char* path = std::getenv("VELMORA_FUZZ_CLAP");
    void* library = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (library == nullptr)
    {
        std::fprintf(stderr, "set VELMORA_FUZZ_CLAP to the CLAP binary: %s\n", dlerror());
        std::abort();
    }
    const auto* entry = static_cast<const clap_plugin_entry_t*>(dlsym(library, "clap_entry"));
    if (entry == nullptr || !entry->init(path))
        std::abort();
    return entry;
}

const void* CLAP_ABI hostExtension(const clap_host_t*, const char*)
{
    return nullptr;
}
void CLAP_ABI hostRequest(const clap_host_t*) {}

const clap_host_t kHost = {CLAP_VERSION, nullptr, "fuzz host", "velmora", "", "1",
                           hostExtension, hostRequest, hostRequest, hostRequest};

// Values a host may send where a number is expected, the dangerous ones first.
double anyValue(FuzzedDataProvider& in)
{
    static const double special[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(), 1e300, -1e300,
                                     0.0, 1.0, -1.0, 1e-310};
    if (in.ConsumeBool())
        return special[in.ConsumeIntegralInRange<size_t>(0, std::size(special) - 1)];
    return in.ConsumeFloatingPoint<double>();
}

uint32_t anyId(FuzzedDataProvider& in)
{
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 30)
                            : in.ConsumeIntegral<uint32_t>();
}

// A list of parameter events of every kind a host might produce, valid or not.
struct Events
{
    std::vector<clap_event_param_value_t> values;
    clap_input_events_t list{this, size, get};

    static uint32_t CLAP_ABI size(const clap_input_events_t* l)
    {
        return uint32_t(static_cast<const Events*>(l->ctx)->values.size());
    }
    static const clap_event_header_t* CLAP_ABI get(const clap_input_events_t* l, uint32_t i)
    {
        const auto* e = static_cast<const Events*>(l->ctx);
        return i < e->values.size() ? &e->values[i].header : nullptr;
    }

    void fill(FuzzedDataProvider& in, uint32_t frames)
    {
        values.clear();
        const size_t count = in.ConsumeIntegralInRange<size_t>(0, 12);
        for (size_t i = 0; i < count; ++i)
        {
            clap_event_param_value_t e{};
            e.header.size = in.ConsumeBool() ? uint32_t(sizeof e) : in.ConsumeIntegral<uint8_t>();
            e.header.time = frames != 0 ? in.ConsumeIntegralInRange<uint32_t>(0, frames - 1) : 0;
            e.header.space_id = in.ConsumeBool() ? CLAP_CORE_EVENT_SPACE_ID : in.ConsumeIntegral<uint16_t>();
            e.header.type = in.ConsumeIntegralInRange<uint16_t>(0, 12);
            e.header.flags = in.ConsumeIntegral<uint32_t>();
            e.param_id = anyId(in);
            e.note_id = -1;
            e.port_index = -1;
            e.channel = -1;
            e.key = -1;
            e.value = anyValue(in);
            values.push_back(e);
        }
    }
};

bool CLAP_ABI acceptEvent(const clap_output_events_t*, const clap_event_header_t*)
{
    return true;
}

// A stream that moves the given number of bytes per call at most, or fails when told.
struct Pieces
{
    std::string bytes;
    size_t position = 0;
    size_t piece = 1;
    bool fails = false;
    clap_istream_t in{this, read};
    clap_ostream_t out{this, write};

    static int64_t CLAP_ABI read(const clap_istream_t* s, void* buffer, uint64_t size)
    {
        auto* p = static_cast<Pieces*>(s->ctx);
        if (p->fails)
            return -1;
        const size_t n = std::min<size_t>({size, p->piece, p->bytes.size() - p->position});
        std::memcpy(buffer, p->bytes.data() + p->position, n);
        p->position += n;
        return int64_t(n);
    }
    static int64_t CLAP_ABI write(const clap_ostream_t* s, const void* buffer, uint64_t size)
    {
        auto* p = static_cast<Pieces*>(s->ctx);
        if (p->fails)
            return -1;
        const size_t n = std::min<size_t>(size, p->piece);
        p->bytes.append(static_cast<const char*>(buffer), n);
        return int64_t(n);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const clap_plugin_entry_t* entry = loadEntry();
    static const auto* factory =
        static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    FuzzedDataProvider in(data, size);

    const clap_plugin_t* plugin =
        factory->create_plugin(factory, &kHost, factory->get_plugin_descriptor(factory, 0)->id);
    if (plugin == nullptr || !plugin->init(plugin))
        std::abort();
    const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    const auto* state = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
    const auto* ports = static_cast<const clap_plugin_audio_ports_t*>(plugin->get_extension(plugin, CLAP_EXT_AUDIO_PORTS));

    static const double rates[] = {0.0, std::nan(""), 1.0, 1e9, 8000.0, 44100.0, 48000.0, 192000.0};
    const double rate = in.ConsumeBool() ? rates[in.ConsumeIntegralInRange<size_t>(0, std::size(rates) - 1)]
                                         : in.ConsumeFloatingPoint<double>();
    const uint32_t maxFrames = in.ConsumeIntegralInRange<uint32_t>(0, 4096);
    const bool active = plugin->activate(plugin, rate, 1, maxFrames);
    if (active)
        plugin->start_processing(plugin);

    std::vector<float> a(size_t(maxFrames) + 1), b(a.size()), c(a.size()), d(a.size());
    Events events;
    clap_output_events_t output{nullptr, acceptEvent};

    while (in.remaining_bytes() > 0)
    {
        switch (in.ConsumeIntegralInRange<int>(0, 6))
        {
        case 0:
            if (active)
            {
                const uint32_t frames = in.ConsumeIntegralInRange<uint32_t>(0, maxFrames);
                for (uint32_t i = 0; i < frames; ++i)
                {
                    a[i] = float(anyValue(in));
                    b[i] = in.ConsumeFloatingPointInRange<float>(-2.0f, 2.0f);
                }
                events.fill(in, frames);
                // In place or into buffers of their own.
                const bool inPlace = in.ConsumeBool();
                float* inputs[2] = {a.data(), b.data()};
                float* outputs[2] = {inPlace ? a.data() : c.data(), inPlace ? b.data() : d.data()};
                clap_audio_buffer_t inBuffer{inputs, nullptr, 2, 0, 0};
                clap_audio_buffer_t outBuffer{outputs, nullptr, 2, 0, 0};
                clap_process_t process{};
                process.steady_time = -1;
                process.frames_count = frames;
                process.audio_inputs = &inBuffer;
                process.audio_outputs = &outBuffer;
                process.audio_inputs_count = 1;
                process.audio_outputs_count = 1;
                process.in_events = &events.list;
                process.out_events = &output;
                plugin->process(plugin, &process);
            }
            break;
        case 1:
            events.fill(in, 1);
            params->flush(plugin, &events.list, &output);
            break;
        case 2:
        {
            const uint32_t id = anyId(in);
            clap_param_info_t info{};
            params->get_info(plugin, id, &info);
            double value = 0.0;
            params->get_value(plugin, id, &value);
            char text[64];
            params->value_to_text(plugin, id, anyValue(in), text, in.ConsumeIntegralInRange<uint32_t>(1, 64));
            const std::string typed = in.ConsumeRandomLengthString(32);
            params->text_to_value(plugin, id, typed.c_str(), &value);
            break;
        }
        case 3:
        {
            Pieces saved;
            saved.piece = in.ConsumeIntegralInRange<size_t>(1, 700);
            saved.fails = in.ConsumeIntegralInRange<int>(0, 15) == 0;
            state->save(plugin, &saved.out);
            break;
        }
        case 4:
        {
            Pieces loaded;
            loaded.bytes = in.ConsumeRandomLengthString(2048);
            loaded.piece = in.ConsumeIntegralInRange<size_t>(1, 700);
            loaded.fails = in.ConsumeIntegralInRange<int>(0, 15) == 0;
            state->load(plugin, &loaded.in);
            break;
        }
        case 5:
        {
            clap_audio_port_info_t info{};
            ports->get(plugin, in.ConsumeIntegralInRange<uint32_t>(0, 4), in.ConsumeBool(), &info);
            break;
        }
        case 6:
            plugin->reset(plugin);
            break;
        }
    }

    if (active)
    {
        plugin->stop_processing(plugin);
        plugin->deactivate(plugin);
    }
    plugin->destroy(plugin);
    return 0;
}
