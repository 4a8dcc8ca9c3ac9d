// The shipped LV2 binary (built with AddressSanitizer and UndefinedBehaviorSanitizer) driven by
// a host whose every step comes from the fuzzer's bytes: instantiation at any rate and largest
// block, blocks of any length with any control values and any messages on the event input (the
// editor's key and value messages and patch objects, terminated or not, and atoms of any type),
// the worker's jobs run when the host chooses, states saved and restored with values of any
// type, size and content, options changed while running, programs of any bank and index, and
// ports the plug-in does not have. Whatever the bytes, the plug-in must not touch memory that is
// not its own or hit undefined behaviour. The binary's path comes from VELMORA_FUZZ_LV2 (the .so
// inside the bundle).
//
// With VELMORA_FUZZ_WRITE_SEEDS set to a folder, the target writes there the sessions the host
// tests play (a render with settings, bypass, a program, a state restored, an editor message) as
// inputs to start a corpus from, and exits.
#include "lv2/atom.h"
#include "lv2/buf-size.h"
#include "lv2/lv2.h"
#include "lv2/lv2_programs.h"
#include "lv2/options.h"
#include "lv2/parameters.h"
#include "lv2/patch.h"
#include "lv2/state.h"
#include "lv2/urid.h"
#include "lv2/worker.h"

#include "HostValues.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace
{

using namespace velmora::fuzz;

// The bundle's ports: the stereo pair in and out, the event input and output, then the controls.
constexpr uint32_t kAudioPorts = 4;
constexpr uint32_t kEventsIn = 4;
constexpr uint32_t kEventsOut = 5;
constexpr uint32_t kFirstControl = 6;
constexpr uint32_t kPortCount = 30;
constexpr uint32_t kBypassPort = 23;
constexpr size_t kEventRoom = 8192; // bytes of each event buffer

// The URIs the host maps first, in this order, so that a seed can name their ids.
const char* const kKnownUris[] = {
    LV2_ATOM__Int,
    LV2_ATOM__Float,
    LV2_ATOM__Sequence,
    LV2_ATOM__String,
    LV2_ATOM__Path,
    LV2_ATOM__URID,
    LV2_ATOM__Object,
    LV2_ATOM__Blank,
    LV2_PATCH__Set,
    LV2_PATCH__property,
    LV2_PATCH__value,
    "urn:distrho:KeyValueState",
    LV2_BUF_SIZE__maxBlockLength,
    LV2_BUF_SIZE__nominalBlockLength,
    LV2_PARAMETERS__sampleRate,
    "urn:distrho:reference",
};
enum KnownUrid : LV2_URID
{
    kInt = 1,
    kFloat,
    kSequence,
    kString,
    kPath,
    kUrid,
    kObject,
    kBlank,
    kPatchSet,
    kPatchProperty,
    kPatchValue,
    kKeyValue,
    kMaxBlock,
    kNominalBlock,
    kSampleRate,
    kReferenceKey,
    kLastKnown = kReferenceKey
};

// A type: one the host knows, or any id.
LV2_URID anyType(FuzzedDataProvider& in)
{
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<LV2_URID>(1, kLastKnown)
                            : in.ConsumeIntegral<LV2_URID>();
}

struct Library
{
    const LV2_Descriptor* descriptor = nullptr;
    std::string bundle;
};

const Library& library()
{
    static const Library loaded = []
    {
        Library l;
        const char* path = std::getenv("VELMORA_FUZZ_LV2");
        void* handle = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (handle == nullptr)
        {
            std::fprintf(stderr, "set VELMORA_FUZZ_LV2 to the LV2 binary: %s\n", dlerror());
            std::abort();
        }
        auto entry = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(handle, "lv2_descriptor"));
        l.descriptor = entry != nullptr ? entry(0) : nullptr;
        if (l.descriptor == nullptr)
            std::abort();
        l.bundle = path;
        l.bundle.erase(l.bundle.find_last_of('/') + 1);
        return l;
    }();
    return loaded;
}

// An event buffer: a sequence header and room for events after it, 64-bit aligned.
struct EventBuffer
{
    alignas(8) uint8_t bytes[kEventRoom] = {};
    LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*>(bytes); }

    void clear(LV2_URID type, uint32_t size)
    {
        sequence()->atom.type = type;
        sequence()->atom.size = size;
        sequence()->body.unit = 0;
        sequence()->body.pad = 0;
    }
    // Appends an event whose body is `type` and `body`; false when it does not fit.
    bool append(int64_t frames, LV2_URID type, const std::string& body)
    {
        LV2_Atom_Sequence* s = sequence();
        const size_t used = sizeof(LV2_Atom) + s->atom.size;
        const size_t needed = sizeof(LV2_Atom_Event) + ((body.size() + 7) & ~size_t(7));
        if (used + needed > kEventRoom)
            return false;
        auto* event = reinterpret_cast<LV2_Atom_Event*>(bytes + used);
        event->time.frames = frames;
        event->body.type = type;
        event->body.size = uint32_t(body.size());
        std::memcpy(event + 1, body.data(), body.size());
        s->atom.size += uint32_t(needed);
        return true;
    }
};

// The host: its URID map, the worker's queue, and the options the plug-in was made with.
struct Host
{
    std::map<std::string, LV2_URID> urids;
    std::vector<std::string> jobs; // scheduled by the plug-in, run when the session says
    int32_t maxBlock = 0;
    int32_t nominalBlock = 0;
    float sampleRate = 0.0f;
    LV2_URID_Map map{this, mapUri};
    LV2_Worker_Schedule schedule{this, scheduleJob};
    LV2_Options_Option options[4]{};
    LV2_Feature mapFeature{LV2_URID__map, &map};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
    LV2_Feature workerFeature{LV2_WORKER__schedule, &schedule};
    const LV2_Feature* features[4] = {&mapFeature, &optionsFeature, &workerFeature, nullptr};

    Host()
    {
        for (const char* uri : kKnownUris)
            mapUri(this, uri);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    static LV2_URID mapUri(LV2_URID_Map_Handle self, const char* uri)
    {
        auto& urids = static_cast<Host*>(self)->urids;
        const auto found = urids.find(uri);
        if (found != urids.end())
            return found->second;
        const LV2_URID id = LV2_URID(urids.size() + 1);
        urids.emplace(uri, id);
        return id;
    }
    static LV2_Worker_Status scheduleJob(LV2_Worker_Schedule_Handle self, uint32_t size, const void* data)
    {
        auto* host = static_cast<Host*>(self);
        if (host->jobs.size() >= 64)
            return LV2_WORKER_ERR_NO_SPACE;
        host->jobs.emplace_back(static_cast<const char*>(data), size);
        return LV2_WORKER_SUCCESS;
    }
};

// Saved state: key to (bytes, type).
using Saved = std::map<uint32_t, std::pair<std::string, uint32_t>>;

LV2_State_Status storeValue(LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                            uint32_t type, uint32_t)
{
    (*static_cast<Saved*>(handle))[key] = {std::string(static_cast<const char*>(value), size), type};
    return LV2_STATE_SUCCESS;
}

// A restore's answers: for each key the plug-in asks for, nothing, the value saved, or bytes of
// any type and size from the fuzzer.
struct Answers
{
    FuzzedDataProvider* in;
    const Saved* saved;
    std::vector<std::string> kept; // the answers live until the restore returns
};

const void* retrieveValue(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                          uint32_t* flags)
{
    auto* answers = static_cast<Answers*>(handle);
    FuzzedDataProvider& in = *answers->in;
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    switch (in.ConsumeIntegralInRange<int>(0, 2))
    {
    case 0:
        return nullptr;
    case 1:
    {
        const auto found = answers->saved->find(key);
        if (found == answers->saved->end())
            return nullptr;
        answers->kept.push_back(found->second.first);
        *type = found->second.second;
        break;
    }
    default:
        answers->kept.push_back(in.ConsumeRandomLengthString(600));
        *type = anyType(in);
        break;
    }
    *size = answers->kept.back().size();
    return answers->kept.back().data();
}

LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
{
    static_cast<std::vector<std::string>*>(handle)->emplace_back(static_cast<const char*>(data), size);
    return LV2_WORKER_SUCCESS;
}

// The steps of a session after the instantiation, in the order the first byte taken picks them.
enum Step : int
{
    kRun,
    kWork,
    kSave,
    kRestore,
    kReload,
    kPrograms,
    kForeignPort,
    kRestart,
    kOptions,
    kLastStep = kOptions
};


// A message on the event input, as the editor sends them or not.
void appendMessage(FuzzedDataProvider& in, EventBuffer& events, uint32_t frames)
{
    const int64_t at = in.ConsumeBool() ? in.ConsumeIntegralInRange<int64_t>(0, std::max<int64_t>(frames, 1) - 1)
                                        : in.ConsumeIntegral<int64_t>();
    std::string body;
    LV2_URID type = kKeyValue;
    switch (in.ConsumeIntegralInRange<int>(0, 2))
    {
    case 0: // key and value, each zero-terminated or not
    {
        body = in.ConsumeRandomLengthString(64);
        if (in.ConsumeBool())
            body += '\0';
        body += in.ConsumeRandomLengthString(300);
        if (in.ConsumeBool())
            body += '\0';
        break;
    }
    case 1: // a patch:Set of a property to a string or path
    {
        type = kObject;
        const LV2_URID property = anyType(in);
        const LV2_URID valueType = in.ConsumeBool() ? kPath : anyType(in);
        std::string value = in.ConsumeRandomLengthString(300);
        if (in.ConsumeBool())
            value += '\0';
        LV2_Atom_Object_Body head{0, kPatchSet};
        body.append(reinterpret_cast<const char*>(&head), sizeof head);
        LV2_Atom_Property_Body key{kPatchProperty, 0, {sizeof(LV2_URID), kUrid}};
        body.append(reinterpret_cast<const char*>(&key), sizeof key);
        body.append(reinterpret_cast<const char*>(&property), sizeof property);
        body.append(4, '\0');
        LV2_Atom_Property_Body val{kPatchValue, 0, {uint32_t(value.size()), valueType}};
        body.append(reinterpret_cast<const char*>(&val), sizeof val);
        body += value;
        break;
    }
    default:
        type = anyType(in);
        body = in.ConsumeRandomLengthString(300);
        break;
    }
    events.append(at, type, body);
}

// The seeds: each function below spells, value for value, what the session reads for one step.
struct Seed
{
    velmora::fuzz::ProviderBytes bytes;

    void instantiate(size_t rateIndex, int32_t maxBlock)
    {
        bytes.boolean(true);
        bytes.integral<size_t>(0, 6, rateIndex);
        bytes.boolean(true);
        bytes.integral<int32_t>(0, 4096, maxBlock);
    }
    void step(Step s) { bytes.integral<int>(0, kLastStep, s); }
    void value(double v) { spellValue(bytes, v); }
    struct Control
    {
        uint32_t port;
        double value;
    };
    struct Message
    {
        std::string key, value;
    };
    // A block of a 750 Hz tone at 48 kHz, half scale, from `start` frames on.
    void run(int32_t maxBlock, int32_t frames, int32_t start, const std::vector<Control>& controls,
             const std::vector<Message>& messages = {}, bool work = true)
    {
        step(kRun);
        bytes.integral<int>(0, 7, 1);
        bytes.integral<int32_t>(0, maxBlock, frames);
        for (int32_t i = 0; i < frames; ++i)
            spellToneFrame(bytes, int64_t(start) + i);
        bytes.integral<size_t>(0, 8, controls.size());
        for (const Control& c : controls)
        {
            bytes.integral<uint32_t>(kFirstControl, kPortCount - 1, c.port);
            value(c.value);
        }
        bytes.integral<size_t>(0, 4, messages.size());
        for (const Message& m : messages)
        {
            bytes.boolean(true);
            bytes.integral<int64_t>(0, std::max(frames, 1) - 1, 0);
            bytes.integral<int>(0, 2, 0);
            bytes.text(m.key);
            bytes.boolean(true);
            bytes.text(m.value);
            bytes.boolean(true);
        }
        bytes.boolean(work);
    }
    void reload(const std::vector<std::pair<size_t, uint8_t>>& changes = {})
    {
        step(kReload);
        bytes.integral<size_t>(0, kLargestChanges, changes.size());
        for (const auto& [position, value] : changes)
        {
            bytes.integral<size_t>(position);
            bytes.integral<uint8_t>(value);
        }
    }
    void program(uint32_t bank, uint32_t index)
    {
        step(kPrograms);
        bytes.integral<uint32_t>(index);
        bytes.integral<uint32_t>(bank);
        bytes.integral<uint32_t>(index);
    }
};

Seeds hostSessions()
{
    constexpr int32_t kMax = 512;
    constexpr uint32_t kIntensity = kFirstControl + 1, kLow = kFirstControl + 2;
    std::vector<std::pair<std::string, Seed>> seeds(4);

    // A program, then settings, then a state saved and restored, whole and with bytes changed.
    seeds[0].first = "render";
    Seed& render = seeds[0].second;
    render.instantiate(5, kMax);
    render.program(0, 3);
    render.run(kMax, 64, 0, {{kIntensity, 80.0}, {kLow, 60.0}, {kFirstControl + 3, 4.0}});
    render.run(kMax, 64, 64, {{kFirstControl + 4, 700.0}});
    render.reload();
    render.reload({{0, 0}, {3, 0xff}});
    render.run(kMax, 64, 128, {});

    // Bypass on for a while, then off.
    seeds[1].first = "bypass";
    Seed& bypassed = seeds[1].second;
    bypassed.instantiate(5, kMax);
    bypassed.run(kMax, 64, 0, {{kIntensity, 90.0}});
    bypassed.run(kMax, 64, 64, {{kBypassPort, 0.0}});
    bypassed.run(kMax, 64, 128, {{kBypassPort, 0.0}});
    bypassed.run(kMax, 64, 192, {{kBypassPort, 1.0}});

    // The editor's messages: an analysis asked for, a reference that is not there.
    seeds[2].first = "messages";
    Seed& messages = seeds[2].second;
    messages.instantiate(4, kMax);
    messages.run(kMax, 64, 0, {}, {{"analyze", "1"}});
    messages.run(kMax, 64, 64, {}, {{"reference", "/nonexistent/reference.wav"}});
    messages.run(kMax, 64, 128, {}, {{"cancel", "1"}, {"reference", ""}});

    // Stopped and started again, options changed while running.
    seeds[3].first = "restart";
    Seed& restart = seeds[3].second;
    restart.instantiate(5, kMax);
    restart.run(kMax, 0, 0, {});
    restart.run(kMax, 64, 0, {{kIntensity, 50.0}});
    restart.step(kRestart);
    restart.step(kOptions);
    restart.bytes.integral<int>(0, 2, 0);
    restart.bytes.boolean(true);
    restart.bytes.integral<int32_t>(0, 4096, 256);
    restart.run(256, 64, 64, {});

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
    const Library& lib = library();
    const LV2_Descriptor* d = lib.descriptor;
    FuzzedDataProvider in(data, size);
    Host host;

    static const double rates[] = {0.0, std::nan(""), 1.0, 1e9, 44100.0, 48000.0, 192000.0};
    const double rate = in.ConsumeBool() ? rates[in.ConsumeIntegralInRange<size_t>(0, std::size(rates) - 1)]
                                         : in.ConsumeFloatingPoint<double>();
    host.maxBlock = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(0, 4096) : in.ConsumeIntegral<int32_t>();
    host.nominalBlock = host.maxBlock;
    host.sampleRate = float(rate);
    host.options[0] = {LV2_OPTIONS_INSTANCE, 0, kMaxBlock, sizeof(int32_t), kInt, &host.maxBlock};
    host.options[1] = {LV2_OPTIONS_INSTANCE, 0, kNominalBlock, sizeof(int32_t), kInt, &host.nominalBlock};
    host.options[2] = {LV2_OPTIONS_INSTANCE, 0, kSampleRate, sizeof(float), kFloat, &host.sampleRate};
    LV2_Handle instance = d->instantiate(d, rate, lib.bundle.c_str(), host.features);
    if (instance == nullptr)
        return 0;
    const auto* state = static_cast<const LV2_State_Interface*>(d->extension_data(LV2_STATE__interface));
    const auto* programs = static_cast<const LV2_Programs_Interface*>(d->extension_data(LV2_PROGRAMS__Interface));
    const auto* worker = static_cast<const LV2_Worker_Interface*>(d->extension_data(LV2_WORKER__interface));
    const auto* options = static_cast<const LV2_Options_Interface*>(d->extension_data(LV2_OPTIONS__interface));
    if (d->activate != nullptr)
        d->activate(instance);

    // The block length the host may use: the announced one (none when that is not positive),
    // up to what a host can hold in memory, though the plug-in may be told of more.
    constexpr int32_t kLargestHostBlock = 1 << 20;
    int32_t largest = std::clamp(host.maxBlock, 0, kLargestHostBlock);
    std::vector<float> audio[kAudioPorts];
    float controls[kPortCount] = {};
    EventBuffer eventsIn, eventsOut;
    std::vector<float> foreign(4096 + 1);
    Saved saved;

    while (in.remaining_bytes() > 0)
    {
        switch (in.ConsumeIntegralInRange<int>(0, kLastStep))
        {
        case kRun:
        {
            // Mostly blocks the host announced, sometimes longer ones.
            const int32_t frames = in.ConsumeIntegralInRange<int>(0, 7) != 0
                                       ? in.ConsumeIntegralInRange<int32_t>(0, largest)
                                       : in.ConsumeIntegralInRange<int32_t>(0, 9000);
            for (auto& port : audio)
                port.assign(size_t(frames) + 1, 0.0f);
            for (int32_t i = 0; i < frames; ++i)
            {
                audio[0][size_t(i)] = anySample(in);
                audio[1][size_t(i)] = audioSample(in);
            }
            const size_t changes = in.ConsumeIntegralInRange<size_t>(0, 8);
            for (size_t i = 0; i < changes; ++i)
            {
                const uint32_t port = in.ConsumeIntegralInRange<uint32_t>(kFirstControl, kPortCount - 1);
                controls[port] = float(anyValue(in));
            }
            eventsIn.clear(kSequence, sizeof(LV2_Atom_Sequence_Body));
            const size_t messages = in.ConsumeIntegralInRange<size_t>(0, 4);
            for (size_t i = 0; i < messages; ++i)
                appendMessage(in, eventsIn, uint32_t(frames));
            // The output's size tells the plug-in how much room there is.
            eventsOut.clear(0, kEventRoom - sizeof(LV2_Atom));
            for (uint32_t p = 0; p < kAudioPorts; ++p)
                d->connect_port(instance, p, audio[p].data());
            d->connect_port(instance, kEventsIn, eventsIn.bytes);
            d->connect_port(instance, kEventsOut, eventsOut.bytes);
            for (uint32_t p = kFirstControl; p < kPortCount; ++p)
                d->connect_port(instance, p, &controls[p]);
            d->run(instance, uint32_t(frames));
            if (!in.ConsumeBool())
                break;
            [[fallthrough]];
        }
        case kWork:
        {
            // What the plug-in scheduled, run as a host's worker thread would, then the answers
            // handed back before the next block.
            std::vector<std::string> jobs;
            jobs.swap(host.jobs);
            std::vector<std::string> responses;
            if (worker != nullptr)
            {
                for (const std::string& job : jobs)
                    worker->work(instance, respond, &responses, uint32_t(job.size()), job.data());
                for (const std::string& response : responses)
                    if (worker->work_response != nullptr)
                        worker->work_response(instance, uint32_t(response.size()), response.data());
                if (worker->end_run != nullptr)
                    worker->end_run(instance);
            }
            break;
        }
        case kSave:
            saved.clear();
            if (state != nullptr)
                state->save(instance, storeValue, &saved, in.ConsumeIntegral<uint32_t>(), host.features);
            break;
        case kRestore:
            if (state != nullptr)
            {
                Answers answers{&in, &saved, {}};
                answers.kept.reserve(64);
                state->restore(instance, retrieveValue, &answers, in.ConsumeIntegral<uint32_t>(), host.features);
            }
            break;
        case kReload:
        {
            // The instance's own state, which reaches deeper than random bytes, with bytes changed.
            if (state == nullptr)
                break;
            saved.clear();
            state->save(instance, storeValue, &saved, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, host.features);
            const size_t count = in.ConsumeIntegralInRange<size_t>(0, kLargestChanges);
            for (size_t i = 0; i < count; ++i)
            {
                const size_t position = in.ConsumeIntegral<size_t>();
                const uint8_t value = in.ConsumeIntegral<uint8_t>();
                for (auto& [key, entry] : saved)
                    if (!entry.first.empty())
                        entry.first[position % entry.first.size()] = char(value);
            }
            Saved answers = saved;
            state->restore(
                instance,
                [](LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                   uint32_t* flags) -> const void*
                {
                    const auto& all = *static_cast<const Saved*>(handle);
                    const auto found = all.find(key);
                    if (found == all.end())
                        return nullptr;
                    *size = found->second.first.size();
                    *type = found->second.second;
                    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                    return found->second.first.data();
                },
                &answers, 0, host.features);
            break;
        }
        case kPrograms:
            if (programs != nullptr)
            {
                programs->get_program(instance, in.ConsumeIntegral<uint32_t>());
                const uint32_t bank = in.ConsumeIntegral<uint32_t>();
                programs->select_program(instance, bank, in.ConsumeIntegral<uint32_t>());
            }
            break;
        case kForeignPort:
        {
            // Indices past the bundle's ports; the bundle's own are connected before every block.
            const uint32_t port = in.ConsumeIntegralInRange<uint32_t>(kPortCount, std::numeric_limits<uint32_t>::max());
            d->connect_port(instance, port, foreign.data());
            break;
        }
        case kRestart:
            if (d->deactivate != nullptr)
                d->deactivate(instance);
            if (d->activate != nullptr)
                d->activate(instance);
            break;
        case kOptions:
        {
            // An option changed while running: a block length, the rate, or anything else, with
            // the right type and size or not.
            static const LV2_URID keys[] = {kMaxBlock, kNominalBlock, kSampleRate};
            const int which = in.ConsumeIntegralInRange<int>(0, 2);
            LV2_Options_Option change[2]{};
            int32_t block = 0;
            float newRate = 0.0f;
            std::string raw;
            if (which == 0 && in.ConsumeBool())
            {
                block = in.ConsumeIntegralInRange<int32_t>(0, 4096);
                change[0] = {LV2_OPTIONS_INSTANCE, 0, kMaxBlock, sizeof block, kInt, &block};
            }
            else if (which == 1)
            {
                newRate = float(anyValue(in));
                change[0] = {LV2_OPTIONS_INSTANCE, 0, kSampleRate, sizeof newRate, kFloat, &newRate};
            }
            else
            {
                raw = in.ConsumeRandomLengthString(8);
                raw.resize(8, '\0');
                change[0] = {LV2_OPTIONS_INSTANCE, 0, keys[in.ConsumeIntegralInRange<size_t>(0, 2)],
                             in.ConsumeIntegralInRange<uint32_t>(0, 8), anyType(in), raw.data()};
            }
            if (options != nullptr && options->set != nullptr)
            {
                options->set(instance, change);
                if (change[0].key == kMaxBlock && change[0].type == kInt && change[0].size == sizeof block)
                    largest = block;
            }
            break;
        }
        }
    }

    if (d->deactivate != nullptr)
        d->deactivate(instance);
    d->cleanup(instance);
    return 0;
}
