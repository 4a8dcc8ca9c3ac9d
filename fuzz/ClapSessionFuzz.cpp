// The shipped CLAP binary (built with AddressSanitizer and UndefinedBehaviorSanitizer) driven by
// a host whose every step comes from the fuzzer's bytes: activation at any rate and block size,
// blocks of any length up to the announced one with parameter events of any id, type, space,
// size and value, the parameter queries, state saves and loads of arbitrary bytes in arbitrary
// pieces (its own saved state too, with bytes changed or cut), the audio and note port and
// latency queries. Whatever the bytes, the plug-in must not touch memory that is not its own or
// hit undefined behaviour. The binary's path comes from VELMORA_FUZZ_CLAP.
//
// With VELMORA_FUZZ_WRITE_SEEDS set to a folder, the target writes there the sessions the host
// tests play (a render with settings, bypass, states in pieces, every query, unknown ids) as
// inputs to start a corpus from, and exits.
#include "clap/entry.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/latency.h"
#include "clap/ext/note-ports.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/host.h"
#include "clap/plugin-factory.h"

#include "HostValues.hpp"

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

using namespace velmora::fuzz;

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

// The steps of a session after the activation, in the order the first byte taken picks them.
enum Step : int
{
    kProcess,
    kFlush,
    kQuery,
    kSave,
    kLoad,
    kPorts,
    kReset,
    kReload,
    kLastStep = kReload
};

constexpr size_t kLargestPiece = 700;

// The seeds: each function below spells, value for value, what the session reads for one step.
struct Seed
{
    velmora::fuzz::ProviderBytes bytes;

    void activate(size_t rateIndex, uint32_t maxFrames)
    {
        bytes.boolean(true);
        bytes.integral<size_t>(0, 7, rateIndex);
        bytes.integral<uint32_t>(0, 4096, maxFrames);
    }
    void step(Step s) { bytes.integral<int>(0, kLastStep, s); }
    void value(double v) { spellValue(bytes, v); }
    void id(uint32_t i) { spellId(bytes, i); }
    struct Event
    {
        uint32_t time, id;
        double value;
        uint16_t space = CLAP_CORE_EVENT_SPACE_ID;
    };
    void events(uint32_t frames, const std::vector<Event>& list)
    {
        bytes.integral<size_t>(0, 12, list.size());
        for (const Event& e : list)
        {
            bytes.boolean(true); // the event's true size
            if (frames != 0)
                bytes.integral<uint32_t>(0, frames - 1, e.time);
            bytes.boolean(e.space == CLAP_CORE_EVENT_SPACE_ID);
            if (e.space != CLAP_CORE_EVENT_SPACE_ID)
                bytes.integral<uint16_t>(e.space);
            bytes.integral<uint16_t>(0, 12, CLAP_EVENT_PARAM_VALUE);
            bytes.integral<uint32_t>(0);
            id(e.id);
            value(e.value);
        }
    }
    // A block of a 750 Hz tone at 48 kHz, half scale, from `start` frames on.
    void process(uint32_t maxFrames, uint32_t frames, uint32_t start, const std::vector<Event>& list,
                 bool inPlace = false)
    {
        step(kProcess);
        bytes.integral<uint32_t>(0, maxFrames, frames);
        for (uint32_t i = 0; i < frames; ++i)
            spellToneFrame(bytes, int64_t(start) + i);
        events(frames, list);
        bytes.boolean(inPlace);
    }
    void query(uint32_t i, double shown, const std::string& typed)
    {
        step(kQuery);
        id(i);
        value(shown);
        bytes.integral<uint32_t>(1, 64, 64);
        bytes.text(typed);
    }
    void save(size_t piece)
    {
        step(kSave);
        bytes.integral<size_t>(1, kLargestPiece, piece);
        bytes.integral<int>(0, 15, 1);
    }
    // The instance's own state saved in `savePiece`s and loaded back in `loadPiece`s, with bytes
    // changed at (position, value) and cut to `kept` bytes (none cut when kept is SIZE_MAX).
    void reload(size_t savePiece, size_t loadPiece,
                const std::vector<std::pair<size_t, uint8_t>>& changes = {}, size_t kept = SIZE_MAX)
    {
        step(kReload);
        bytes.integral<size_t>(1, kLargestPiece, savePiece);
        spellStateChanges(bytes, changes, kept);
        bytes.integral<size_t>(1, kLargestPiece, loadPiece);
    }
};

Seeds hostSessions()
{
    constexpr uint32_t kMax = 512;
    const uint32_t intensity = 1, low = 2, bypass = 17;
    std::vector<std::pair<std::string, Seed>> seeds(6);

    // A render with settings at sample offsets, then a save.
    seeds[0].first = "render";
    Seed& render = seeds[0].second;
    render.activate(6, kMax);
    render.process(kMax, 64, 0, {{0, 0, 1.0}, {10, intensity, 80.0}, {40, low, 60.0}});
    render.process(kMax, 64, 64, {{5, 3, 4.0}, {5, 4, 700.0}});
    render.process(kMax, 64, 128, {}, true);
    render.save(kLargestPiece);

    // Bypass on for a while, then off.
    seeds[1].first = "bypass";
    Seed& bypassed = seeds[1].second;
    bypassed.activate(6, kMax);
    bypassed.process(kMax, 64, 0, {{0, intensity, 90.0}});
    bypassed.process(kMax, 64, 64, {{16, bypass, 1.0}});
    bypassed.process(kMax, 64, 128, {});
    bypassed.process(kMax, 64, 192, {{32, bypass, 0.0}});
    bypassed.process(kMax, 64, 256, {});

    // Changed settings saved and loaded back in the piece sizes of the state tests, whole, with
    // bytes changed and cut short.
    seeds[2].first = "states";
    Seed& states = seeds[2].second;
    states.activate(5, kMax);
    states.process(kMax, 32, 0, {{0, 0, 3.0}, {0, intensity, 20.0}, {0, low, 75.0}, {0, 13, -3.0}});
    for (size_t piece : {1, 7, 23, 64, 700})
        states.reload(piece, piece);
    states.reload(64, 7, {{0, 0}, {9, 0xff}, {40, '}'}});
    states.reload(700, 23, {}, 100);
    states.process(kMax, 32, 32, {});

    // Every parameter queried, with a value to show and a text to read.
    seeds[3].first = "queries";
    Seed& queries = seeds[3].second;
    queries.activate(6, kMax);
    for (uint32_t i = 0; i < 26; ++i)
        queries.query(i, 0.5, "80");
    queries.step(kPorts);
    queries.bytes.integral<uint32_t>(0, 4, 0);
    queries.bytes.boolean(true);

    // Unknown ids and foreign event spaces among valid events, in a block and in a flush.
    seeds[4].first = "unknown-ids";
    Seed& unknown = seeds[4].second;
    unknown.activate(6, kMax);
    unknown.process(kMax, 64, 0, {{0, 24, 1.0}, {1, intensity, 30.0}, {2, 40, 1.0}, {3, 1000, 1.0},
                                  {4, 100000, 1.0}, {5, low, 40.0, 7}, {6, 20, 1.0}});
    unknown.step(kFlush);
    unknown.events(1, {{0, 100000, 1.0}, {0, intensity, 10.0}});

    // The host's other calls: a reset between blocks, empty blocks, 44.1 kHz.
    seeds[5].first = "reset";
    Seed& reset = seeds[5].second;
    reset.activate(5, kMax);
    reset.process(kMax, 0, 0, {});
    reset.process(kMax, 64, 0, {{0, intensity, 50.0}});
    reset.step(kReset);
    reset.process(kMax, 64, 64, {});
    reset.step(kPorts);
    reset.bytes.integral<uint32_t>(0, 4, 1);
    reset.bytes.boolean(false);

    Seeds out;
    for (const auto& [name, seed] : seeds)
        out.emplace_back(name, seed.bytes);
    return out;
}

} // namespace

velmora::fuzz::Seeds velmora::fuzz::sessionSeeds()
{
    return hostSessions();
}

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
    const auto* notePorts = static_cast<const clap_plugin_note_ports_t*>(plugin->get_extension(plugin, CLAP_EXT_NOTE_PORTS));
    const auto* latency = static_cast<const clap_plugin_latency_t*>(plugin->get_extension(plugin, CLAP_EXT_LATENCY));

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
        switch (in.ConsumeIntegralInRange<int>(0, kLastStep))
        {
        case kProcess:
            if (active)
            {
                const uint32_t frames = in.ConsumeIntegralInRange<uint32_t>(0, maxFrames);
                for (uint32_t i = 0; i < frames; ++i)
                {
                    a[i] = anySample(in);
                    b[i] = audioSample(in);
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
        case kFlush:
            events.fill(in, 1);
            params->flush(plugin, &events.list, &output);
            break;
        case kQuery:
        {
            const uint32_t id = anyId(in);
            clap_param_info_t info{};
            params->get_info(plugin, id, &info);
            double value = 0.0;
            params->get_value(plugin, id, &value);
            const double shown = anyValue(in);
            const uint32_t room = in.ConsumeIntegralInRange<uint32_t>(1, 64);
            char text[64];
            params->value_to_text(plugin, id, shown, text, room);
            const std::string typed = in.ConsumeRandomLengthString(32);
            params->text_to_value(plugin, id, typed.c_str(), &value);
            break;
        }
        case kSave:
        {
            Pieces saved;
            saved.piece = in.ConsumeIntegralInRange<size_t>(1, kLargestPiece);
            saved.fails = in.ConsumeIntegralInRange<int>(0, 15) == 0;
            state->save(plugin, &saved.out);
            break;
        }
        case kLoad:
        {
            Pieces loaded;
            loaded.bytes = in.ConsumeRandomLengthString(2048);
            loaded.piece = in.ConsumeIntegralInRange<size_t>(1, kLargestPiece);
            loaded.fails = in.ConsumeIntegralInRange<int>(0, 15) == 0;
            state->load(plugin, &loaded.in);
            break;
        }
        case kPorts:
        {
            const uint32_t index = in.ConsumeIntegralInRange<uint32_t>(0, 4);
            const bool isInput = in.ConsumeBool();
            clap_audio_port_info_t info{};
            ports->count(plugin, isInput);
            ports->get(plugin, index, isInput, &info);
            if (notePorts != nullptr)
            {
                clap_note_port_info_t note{};
                notePorts->count(plugin, isInput);
                notePorts->get(plugin, index, isInput, &note);
            }
            if (latency != nullptr)
                latency->get(plugin);
            break;
        }
        case kReset:
            plugin->reset(plugin);
            break;
        case kReload:
        {
            // The instance's own state, which reaches deeper than random bytes, changed or cut.
            Pieces saved;
            saved.piece = in.ConsumeIntegralInRange<size_t>(1, kLargestPiece);
            state->save(plugin, &saved.out);
            changeSavedState(in, saved.bytes);
            Pieces loaded;
            loaded.bytes = saved.bytes;
            loaded.piece = in.ConsumeIntegralInRange<size_t>(1, kLargestPiece);
            state->load(plugin, &loaded.in);
            break;
        }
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
