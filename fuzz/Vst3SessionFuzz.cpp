// The shipped VST3 binary (built with AddressSanitizer and UndefinedBehaviorSanitizer) driven by
// a host whose every step comes from the fuzzer's bytes: processing set up at any rate and
// block size, bus arrangements and bus calls with any index, blocks of any length with
// parameter changes of any id, offset and value, in place or not, the controller's parameter
// calls, the program list and unit queries with any index, and component and controller states
// of arbitrary bytes moved in arbitrary pieces (its own saved states too, with bytes changed or
// cut). Whatever the bytes, the plug-in must not touch memory that is not its own or hit
// undefined behaviour. The binary's path comes from VELMORA_FUZZ_VST3 (the .so inside the
// bundle).
//
// With VELMORA_FUZZ_WRITE_SEEDS set to a folder, the target writes there the sessions the host
// tests play (a render with settings and a program, bypass, states in pieces, every query,
// unknown ids) as inputs to start a corpus from, and exits.
#include "travesty/audio_processor.h"
#include "travesty/bstream.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"
#include "travesty/host.h"
#include "travesty/unit.h"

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

// Asks an object for another of its interfaces and returns null when the plug-in refuses. A
// pointer that comes back carries a reference the caller owns, so each successful query needs one
// release before the session ends.
template <typename T> T** query(void* object, const v3_tuid iid)
{
    T** out = nullptr;
    // Every VST3 interface begins with the same three base methods, so whatever interface `object`
    // really is, its table can be called through v3_funknown.
    auto** unknown = static_cast<v3_funknown**>(object);
    if ((*unknown)->query_interface(object, iid, reinterpret_cast<void**>(&out)) != V3_OK)
        return nullptr;
    return out;
}

// Gives back one reference. Null is accepted so that an interface the plug-in does not offer, such
// as unit information, can be passed without a check.
void release(void* object)
{
    if (object != nullptr)
        v3_cpp_obj_unref(static_cast<v3_funknown**>(object));
}

// The host application a component may ask its context for; it creates nothing.
struct Application
{
    // The plug-in sees an object as a pointer to a pointer to a table of functions. `object` is
    // that inner pointer and context() hands out its address. It points into this same struct, so
    // a copy would still refer to the original's table.
    v3_host_application_cpp table{};
    v3_host_application_cpp* object = &table;

    Application()
    {
        table.query_interface = [](void* self, const v3_tuid iid, void** out) -> v3_result
        {
            const bool known =
                v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_host_application_iid);
            *out = known ? self : nullptr;
            return known ? V3_OK : V3_NO_INTERFACE;
        };
        // References are not counted: the one Application sits in the static Module and outlives
        // every plug-in instance that is given it.
        table.ref = [](void*) -> uint32_t { return 1; };
        table.unref = [](void*) -> uint32_t { return 1; };
        table.app.get_name = [](void*, v3_str_128 name) -> v3_result
        {
            name[0] = 0;
            return V3_OK;
        };
        // Clears the result as well as refusing, so a component that ignores the return code finds
        // null and not a stray pointer.
        table.app.create_instance = [](void*, v3_tuid, v3_tuid, void** out) -> v3_result
        {
            *out = nullptr;
            return V3_NOT_IMPLEMENTED;
        };
    }
    v3_funknown** context() { return reinterpret_cast<v3_funknown**>(&object); }
};

// What is loaded once per process and shared by every input: the plug-in's factory, the id of its
// audio class and the host context handed to each instance.
struct Module
{
    v3_plugin_factory** factory = nullptr;
    v3_tuid audioClass{};
    Application application;
};

// Loads the binary on the first call and returns the same Module afterwards. Any failure to load
// or enter it aborts, so a caller never gets a half-filled Module, and setting `loaded` early
// cannot hide a failed attempt. The library is never closed, which keeps the factory pointer valid
// for the whole run.
Module& module()
{
    static Module m;
    static bool loaded = false;
    if (loaded)
        return m;
    loaded = true;
    const char* path = std::getenv("VELMORA_FUZZ_VST3");
    // RTLD_NOW resolves every function at load time, so a missing symbol shows up here and not in
    // the middle of a session.
    void* library = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (library == nullptr)
    {
        std::fprintf(stderr, "set VELMORA_FUZZ_VST3 to the VST3 binary: %s\n", dlerror());
        std::abort();
    }
    auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(library, "ModuleEntry"));
    auto getFactory = reinterpret_cast<void* (*)()>(dlsym(library, "GetPluginFactory"));
    // The VST3 entry function on Linux takes the library handle and must succeed before the
    // factory is asked for; the order of tests also keeps a null `entry` from being called.
    if (entry == nullptr || getFactory == nullptr || !entry(library))
        std::abort();
    m.factory = static_cast<v3_plugin_factory**>(getFactory());
    // Looks through all classes without stopping, so if several had this category the last one
    // would be used. The id is copied because `info` is gone after each round.
    for (int32_t i = 0, n = v3_cpp_obj(m.factory)->num_classes(m.factory); i < n; ++i)
    {
        v3_class_info info{};
        v3_cpp_obj(m.factory)->get_class_info(m.factory, i, &info);
        if (std::strcmp(info.category, "Audio Module Class") == 0)
            std::memcpy(m.audioClass, info.class_id, sizeof m.audioClass);
    }
    return m;
}

// A stream moving at most `piece` bytes per call, or failing when told.
struct Stream
{
    // The order is the binary interface: the three base methods first, then the stream's own, as
    // the plug-in calls them by their place in the table.
    struct Table
    {
        v3_funknown unknown;
        v3_bstream stream;
    };
    // What the plug-in's pointer leads to. The table must stay the first member, since that is all
    // the plug-in knows of; the owner behind it is how the static functions find their Stream
    // again.
    struct Interface
    {
        const Table* table;
        Stream* owner;
    };
    static Stream* self(void* o) { return static_cast<Interface*>(o)->owner; }
    static v3_result V3_API queryInterface(void* o, const v3_tuid, void** out)
    {
        *out = o;
        return V3_OK;
    }
    // Nothing is counted: each Stream is a local of one session step and lives until that step's
    // calls have returned.
    static uint32_t V3_API ref(void*) { return 1; }
    // Short reads are normal here, and the end of the data is a successful read of 0 bytes. With
    // 100 bytes stored, position 98 and a piece of 7, a request for 23 bytes yields 2.
    static v3_result V3_API read(void* o, void* buffer, int32_t size, int32_t* done)
    {
        Stream* s = self(o);
        if (s->fails)
            return V3_INTERNAL_ERR;
        // A negative size becomes 0 before the cast, which would otherwise turn it into a huge
        // count. The last term cannot wrap because position never passes the size: read advances
        // by no more than what is left and seek refuses anything beyond.
        const size_t n = std::min<size_t>({size_t(std::max(size, 0)), s->piece, s->bytes.size() - s->position});
        std::memcpy(buffer, s->bytes.data() + s->position, n);
        s->position += n;
        if (done != nullptr)
            *done = int32_t(n);
        return V3_OK;
    }
    // Takes at most one piece and reports how much, so the plug-in has to come back for the rest:
    // 1000 bytes at a piece of 700 need two calls, 700 and then 300.
    static v3_result V3_API write(void* o, void* buffer, int32_t size, int32_t* done)
    {
        Stream* s = self(o);
        if (s->fails)
            return V3_INTERNAL_ERR;
        const size_t n = std::min<size_t>(size_t(std::max(size, 0)), s->piece);
        s->bytes.append(static_cast<const char*>(buffer), n);
        if (done != nullptr)
            *done = int32_t(n);
        return V3_OK;
    }
    static v3_result V3_API seek(void* o, int64_t position, int32_t, int64_t* result)
    {
        Stream* s = self(o);
        // The position just past the last byte is allowed, and a read there returns 0 bytes.
        // Anything further is refused, which is what read's subtraction relies on.
        if (position < 0 || uint64_t(position) > s->bytes.size())
            return V3_INVALID_ARG;
        s->position = size_t(position);
        if (result != nullptr)
            *result = position;
        return V3_OK;
    }
    static v3_result V3_API tell(void* o, int64_t* position)
    {
        *position = int64_t(self(o)->position);
        return V3_OK;
    }
    // Filled by position, so the functions must stand in the order of the table types. One
    // constant table serves all streams; what differs is the owner in each Interface.
    static constexpr Table kTable = {{queryInterface, ref, ref}, {read, write, seek, tell}};

    std::string bytes;
    size_t position = 0;
    // Never set this to 0: reads and writes would then succeed without moving anything, and a
    // plug-in that loops until done would not finish. The session draws it from 1 upwards.
    size_t piece = 1;
    // Makes both read and write return an error; seek and tell still answer.
    bool fails = false;
    // Holds the address of this very Stream, so a copied Stream would act on the original. To pass
    // a state on, copy `bytes` into a new Stream, as the reload step does.
    Interface object{&kTable, this};
    v3_bstream** stream() { return reinterpret_cast<v3_bstream**>(&object); }
};

// One block's parameter changes: up to 8 queues of up to 4 points each, any ids and values.
struct Changes
{
    struct QueueTable
    {
        v3_funknown unknown;
        v3_param_value_queue queue;
    };
    // Each queue is itself an object handed to the plug-in, so `table` must stay first. The
    // functions cast the plug-in's pointer straight back to Queue, with no Interface between.
    struct Queue
    {
        const QueueTable* table;
        Changes* owner;
        v3_param_id id;
        int32_t count;
        int32_t offsets[4];
        double values[4];
    };
    struct Table
    {
        v3_funknown unknown;
        v3_param_changes changes;
    };
    struct Interface
    {
        const Table* table;
        Changes* owner;
    };

    static v3_result V3_API queryInterface(void* o, const v3_tuid, void** out)
    {
        *out = o;
        return V3_OK;
    }
    static uint32_t V3_API ref(void*) { return 1; }
    static v3_param_id V3_API id(void* q) { return static_cast<Queue*>(q)->id; }
    static int32_t V3_API pointCount(void* q) { return static_cast<Queue*>(q)->count; }
    static v3_result V3_API point(void* q, int32_t i, int32_t* offset, double* value)
    {
        const Queue* queue = static_cast<Queue*>(q);
        // Checked against the points in use and not the array's 4 places, so values left from an
        // earlier block cannot be read.
        if (i < 0 || i >= queue->count)
            return V3_INVALID_ARG;
        *offset = queue->offsets[i];
        *value = queue->values[i];
        return V3_OK;
    }
    // The host's changes are read-only to the plug-in: adding a point is refused here, and adding
    // a queue returns null below.
    static v3_result V3_API addPoint(void*, int32_t, double, int32_t*) { return V3_NOT_IMPLEMENTED; }
    static int32_t V3_API count(void* o) { return static_cast<Interface*>(o)->owner->queueCount; }
    static v3_param_value_queue** V3_API data(void* o, int32_t i)
    {
        Changes* c = static_cast<Interface*>(o)->owner;
        if (i < 0 || i >= c->queueCount)
            return nullptr;
        // The queue lives in the Changes object, so the pointer stays good, but the next fill
        // rewrites its contents.
        return reinterpret_cast<v3_param_value_queue**>(&c->queues[i]);
    }
    static v3_param_value_queue** V3_API add(void*, v3_param_id*, int32_t*) { return nullptr; }

    static constexpr QueueTable kQueueTable = {{queryInterface, ref, ref}, {id, pointCount, point, addPoint}};
    static constexpr Table kTable = {{queryInterface, ref, ref}, {count, data, add}};

    Queue queues[8]{};
    int32_t queueCount = 0;
    Interface object{&kTable, this};
    v3_param_changes** changes() { return reinterpret_cast<v3_param_changes**>(&object); }

    // Rewrites the queues for one block and is called again for every block. Nothing sorts the
    // points or keeps ids apart, so the plug-in may meet offsets out of order and the same id in
    // two queues. What a queue beyond queueCount still holds is out of reach.
    void fill(FuzzedDataProvider& in, int32_t frames)
    {
        queueCount = in.ConsumeIntegralInRange<int32_t>(0, 8);
        for (int32_t q = 0; q < queueCount; ++q)
        {
            Queue& queue = queues[q];
            queue.table = &kQueueTable;
            queue.owner = this;
            queue.id = anyId(in);
            queue.count = in.ConsumeIntegralInRange<int32_t>(0, 4);
            for (int32_t p = 0; p < queue.count; ++p)
            {
                // Half the offsets fall inside the block, the rest are any 32-bit number, negative
                // ones included. An empty or negative block would give an upper end below 0, which
                // the provider does not accept as a range, hence the max.
                queue.offsets[p] = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(0, std::max(frames - 1, 0))
                                                    : in.ConsumeIntegral<int32_t>();
                queue.values[p] = anyValue(in);
            }
        }
    }
};

// An output list that takes nothing: the plug-in must cope with a host that has no room.
struct NoOutput
{
    static v3_result V3_API queryInterface(void* o, const v3_tuid, void** out)
    {
        *out = o;
        return V3_OK;
    }
    static uint32_t V3_API ref(void*) { return 1; }
    static int32_t V3_API count(void*) { return 0; }
    static v3_param_value_queue** V3_API data(void*, int32_t) { return nullptr; }
    static v3_param_value_queue** V3_API add(void*, v3_param_id*, int32_t*) { return nullptr; }
    struct Table
    {
        v3_funknown unknown;
        v3_param_changes changes;
    };
    static constexpr Table kTable = {{queryInterface, ref, ref}, {count, data, add}};
    // The cast only fits the pointer type. The table is a constant, so nothing may write through
    // this pointer.
    Table* object = const_cast<Table*>(&kTable);
    v3_param_changes** changes() { return reinterpret_cast<v3_param_changes**>(&object); }
};

// The steps of a session, in the order the first byte taken picks them.
enum Step : int
{
    kSetup,
    kBuses,
    kActivate,
    kProcess,
    kController,
    kSave,
    kLoad,
    kQueryAgain,
    kLatency,
    kUnits,
    kReload,
    kLastStep = kReload
};

// Seeds and session must use the same limits, since a value is spelled and read back against its
// range. Change a range on one side only and the rest of the seed is read as something else.
constexpr size_t kLargestPiece = 700;
constexpr size_t kRateCount = 7;

// The seeds: each function below spells, value for value, what the session reads for one step.
struct Seed
{
    velmora::fuzz::ProviderBytes bytes;

    void step(Step s) { bytes.integral<int>(0, kLastStep, s); }
    // Indexes the session's rate table: setup(5, 512) announces 48000 Hz and blocks of up to 512
    // frames, index 4 is 44100 and 6 is 96000. The second flag picks the bounded block size and
    // the third picks the table over a free number.
    void setup(size_t rateIndex, int32_t maxBlock)
    {
        step(kSetup);
        bytes.boolean(true); // 32-bit samples
        bytes.boolean(true);
        bytes.integral<int32_t>(0, 4096, maxBlock);
        bytes.boolean(true);
        bytes.integral<size_t>(0, kRateCount - 1, rateIndex);
    }
    // The flag is spelled twice because the session reads one for set_active and another for
    // set_processing.
    void activate(bool on)
    {
        step(kActivate);
        bytes.boolean(on);
        bytes.boolean(on);
    }
    void value(double v) { spellValue(bytes, v); }
    void id(uint32_t i) { spellId(bytes, i); }
    struct Change
    {
        uint32_t id;
        int32_t offset;
        double normalized;
    };
    // A block of a 750 Hz tone at 48 kHz, half scale, from `start` frames on.
    void process(int32_t maxBlock, int32_t frames, int32_t start, const std::vector<Change>& changes,
                 bool inPlace = false)
    {
        // maxBlock must be the size given to the last setup, as the session reads the frame count
        // against the size it remembers from there. The 1 that follows is any non-zero choice,
        // which selects a block within that size.
        step(kProcess);
        bytes.integral<int>(0, 7, 1);
        bytes.integral<int32_t>(0, maxBlock, frames);
        // One call per frame, matching the left and right samples the session's loop reads for
        // each frame.
        for (int32_t i = 0; i < frames; ++i)
            spellToneFrame(bytes, int64_t(start) + i);
        bytes.integral<int32_t>(0, 8, int32_t(changes.size()));
        for (const Change& c : changes)
        {
            id(c.id);
            // Every change becomes a queue with a single point, and the flag after it selects an
            // offset inside the block. The offset must therefore be below `frames`.
            bytes.integral<int32_t>(0, 4, 1);
            bytes.boolean(true);
            bytes.integral<int32_t>(0, std::max(frames - 1, 0), c.offset);
            value(c.normalized);
        }
        bytes.boolean(inPlace);
        bytes.integral<int>(0, 7, 1); // a stereo input
        bytes.boolean(true);          // an output list
    }
    void controller(uint32_t i, double normalized, const std::string& typed)
    {
        // The three equal values go to setting the parameter, converting to plain and converting
        // back. The integer is the index for the parameter's info, and the fourth value is the one
        // turned into text.
        step(kController);
        id(i);
        value(normalized);
        value(normalized);
        value(normalized);
        bytes.integral<int32_t>(int32_t(i));
        value(normalized);
        // The session reads exactly 15 characters and cannot take a zero among them, so a short
        // text is filled up with spaces: "80" becomes two digits and 13 spaces.
        for (size_t k = 0; k < 15; ++k)
            bytes.integral<int16_t>(1, 127, k < typed.size() ? int16_t(typed[k]) : int16_t(' '));
    }
    void units(int32_t index, int32_t listId, int32_t program)
    {
        step(kUnits);
        bytes.integral<int32_t>(index);
        bytes.integral<int32_t>(listId);
        bytes.integral<int32_t>(program);
        bytes.text("");
    }
    // The instance's own states saved in `savePiece`s and loaded back in `loadPiece`s, with
    // bytes changed at (position, value) and cut to `kept` bytes (none cut when kept is SIZE_MAX).
    void reload(size_t savePiece, size_t loadPiece,
                const std::vector<std::pair<size_t, uint8_t>>& changes = {}, size_t kept = SIZE_MAX)
    {
        // The order is that of the session's kReload: save piece, changes to the saved bytes, load
        // piece.
        step(kReload);
        bytes.integral<size_t>(1, kLargestPiece, savePiece);
        spellStateChanges(bytes, changes, kept);
        bytes.integral<size_t>(1, kLargestPiece, loadPiece);
    }
};

Seeds hostSessions()
{
    // The program is the first id; the parameters follow it in table order.
    constexpr uint32_t kProgram = 0, kRole = 1, kIntensity = 2, kLow = 3, kBypass = 18;
    // Passed both to setup and to each process call, which have to agree for the frame counts to
    // be read back correctly.
    constexpr int32_t kMax = 512;
    // Sized up front because the references below point into the vector; growing it later would
    // leave them dangling.
    std::vector<std::pair<std::string, Seed>> seeds(6);

    // A program chosen, settings at sample offsets, then a save.
    seeds[0].first = "render";
    Seed& render = seeds[0].second;
    render.setup(5, kMax);
    render.activate(true);
    render.process(kMax, 64, 0, {{kProgram, 0, 0.2}, {kIntensity, 10, 0.8}, {kLow, 40, 0.6}});
    // At 48 kHz one cycle of the 750 Hz tone is 64 frames, and each block starts where the last
    // ended (0, 64, 128), so the tone runs on without a jump.
    render.process(kMax, 64, 64, {{4, 5, 4.0 / 6.0}, {5, 5, 0.05}});
    render.process(kMax, 64, 128, {}, true);
    render.step(kSave);
    render.bytes.integral<size_t>(1, kLargestPiece, kLargestPiece);
    // Anything but 0 here means a stream that works; 0 would make the save fail.
    render.bytes.integral<int>(0, 15, 1);

    // Bypass on for a while, then off.
    seeds[1].first = "bypass";
    Seed& bypassed = seeds[1].second;
    bypassed.setup(5, kMax);
    bypassed.activate(true);
    bypassed.process(kMax, 64, 0, {{kIntensity, 0, 0.9}});
    bypassed.process(kMax, 64, 64, {{kBypass, 16, 1.0}});
    bypassed.process(kMax, 64, 128, {});
    bypassed.process(kMax, 64, 192, {{kBypass, 32, 0.0}});
    bypassed.process(kMax, 64, 256, {});

    // Changed settings saved and loaded back in the piece sizes of the state tests, whole, with
    // bytes changed and cut short.
    seeds[2].first = "states";
    Seed& states = seeds[2].second;
    states.setup(4, kMax);
    states.activate(true);
    states.process(kMax, 32, 0, {{kRole, 0, 0.6}, {kIntensity, 0, 0.2}, {kLow, 0, 0.75}, {14, 0, 0.7}});
    for (size_t piece : {1, 7, 23, 64, 700})
        states.reload(piece, piece);
    states.reload(64, 7, {{0, 0}, {9, 0xff}, {40, '}'}});
    // Only the first 100 bytes of the saved state are loaded, and the block after it runs the
    // audio code with whatever settings the damaged loads left.
    states.reload(700, 23, {}, 100);
    states.process(kMax, 32, 32, {});

    // Every parameter and the program list queried.
    seeds[3].first = "queries";
    Seed& queries = seeds[3].second;
    // No setup or activation comes first, so these calls reach the controller of an instance that
    // has not been prepared for audio.
    for (uint32_t i = 0; i < 27; ++i)
        queries.controller(i, 0.5, "80");
    for (int32_t program : {0, 5, 6, -1})
        queries.units(0, 0, program);
    queries.units(1, 1, 0);

    // Unknown ids among valid changes in a block, and at the controller.
    seeds[4].first = "unknown-ids";
    Seed& unknown = seeds[4].second;
    unknown.setup(5, kMax);
    unknown.activate(true);
    unknown.process(kMax, 64, 0, {{100000, 0, 1.0}, {kIntensity, 1, 0.3}, {25, 2, 1.0},
                                  {21, 3, 0.5}, {kLow, 4, 0.4}});
    unknown.controller(100000, 0.5, "1");

    // Stopped and started again at another rate, with empty blocks.
    seeds[5].first = "restart";
    Seed& restart = seeds[5].second;
    restart.setup(5, kMax);
    restart.activate(true);
    restart.process(kMax, 0, 0, {});
    restart.process(kMax, 64, 0, {{kIntensity, 0, 0.5}});
    // VST3 expects a new setup only while the component is inactive, so it is stopped first. After
    // it the block size is 256, and the next process call must spell its frames against that and
    // not kMax.
    restart.activate(false);
    restart.setup(6, 256);
    restart.activate(true);
    restart.process(256, 64, 64, {});
    restart.step(kLatency);

    Seeds out;
    for (const auto& [name, seed] : seeds)
        out.emplace_back(name, seed.bytes);
    return out;
}

} // namespace

// The sessions are built inside the unnamed namespace; this is the name other sources can link to.
// LLVMFuzzerInitialize calls it when seeds are wanted, and since it never calls module(), writing
// seeds needs no plug-in binary.
velmora::fuzz::Seeds velmora::fuzz::sessionSeeds()
{
    return hostSessions();
}

// Plays one input as one session: creates and initializes a fresh instance, performs steps until
// the bytes run out, then shuts it down. Nothing of the instance is kept for the next input; only
// the loaded module is.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Module& m = module();
    // Numbers are taken from the end of the data and strings from the front. Once the data is used
    // up, a ranged number comes out as its lowest value and a flag as false, so a step cut off
    // midway still makes its calls with defined arguments.
    FuzzedDataProvider in(data, size);

    v3_component** component = nullptr;
    if (v3_cpp_obj(m.factory)->create_instance(m.factory, m.audioClass, v3_component_iid,
                                               reinterpret_cast<void**>(&component)) != V3_OK)
        std::abort();
    auto** base = query<v3_plugin_base>(component, v3_plugin_base_iid);
    v3_cpp_obj(base)->initialize(base, m.application.context());
    auto** processor = query<v3_audio_processor>(component, v3_audio_processor_iid);
    // The controller is asked of the component itself and not created as a class of its own. Its
    // base interface is then initialized separately, which the shutdown mirrors.
    auto** controller = query<v3_edit_controller>(component, v3_edit_controller_iid);
    auto** controllerBase = controller != nullptr ? query<v3_plugin_base>(controller, v3_plugin_base_iid) : nullptr;
    if (controllerBase != nullptr)
        v3_cpp_obj(controllerBase)->initialize(controllerBase, m.application.context());
    auto** units = controller != nullptr ? query<v3_unit_information>(controller, v3_unit_information_iid) : nullptr;

    // The block size of the last setup the plug-in accepted. Until there is one, blocks drawn from
    // the announced range have 0 frames.
    int32_t maxBlock = 0;
    std::vector<float> a, b, c, d;
    Changes changes;
    NoOutput output;

    while (in.remaining_bytes() > 0)
    {
        switch (in.ConsumeIntegralInRange<int>(0, kLastStep))
        {
        case kSetup:
        {
            // The place in this table is what a seed spells. The first four are rates no real host
            // would run at, the last three ordinary ones.
            static const double rates[kRateCount] = {0.0, std::nan(""), 1.0, 1e9, 44100.0, 48000.0, 96000.0};
            v3_process_setup setup{};
            setup.process_mode = V3_REALTIME;
            setup.symbolic_sample_size = in.ConsumeBool() ? V3_SAMPLE_32 : V3_SAMPLE_64;
            setup.max_block_size = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(0, 4096)
                                                    : in.ConsumeIntegral<int32_t>();
            setup.sample_rate = in.ConsumeBool() ? rates[in.ConsumeIntegralInRange<size_t>(0, kRateCount - 1)]
                                                 : in.ConsumeFloatingPoint<double>();
            // A refused setup leaves the earlier size standing. An accepted size may be negative,
            // which is why kProcess clamps it before using it as the end of a range.
            if (v3_cpp_obj(processor)->setup_processing(processor, &setup) == V3_OK)
                maxBlock = setup.max_block_size;
            break;
        }
        case kBuses:
        {
            v3_speaker_arrangement inputs[2] = {in.ConsumeIntegral<uint64_t>(), 3};
            v3_speaker_arrangement outputs[2] = {in.ConsumeBool() ? 3u : in.ConsumeIntegral<uint64_t>(), 3};
            // The arrays hold two arrangements each, so the counts stop at 2 and the host never
            // announces more than it supplies.
            const int32_t inputCount = in.ConsumeIntegralInRange<int32_t>(0, 2);
            const int32_t outputCount = in.ConsumeIntegralInRange<int32_t>(0, 2);
            v3_cpp_obj(processor)->set_bus_arrangements(processor, inputs, inputCount, outputs, outputCount);
            // Types and directions are 0 or 1 in VST3, so the range reaches one step past the
            // valid values on either side.
            const int32_t type = in.ConsumeIntegralInRange<int32_t>(-1, 2);
            const int32_t direction = in.ConsumeIntegralInRange<int32_t>(-1, 2);
            const int32_t index = in.ConsumeIntegralInRange<int32_t>(-1, 3);
            v3_cpp_obj(component)->activate_bus(component, type, direction, index, in.ConsumeBool());
            const int32_t infoType = in.ConsumeIntegralInRange<int32_t>(-1, 2);
            const int32_t infoDirection = in.ConsumeIntegralInRange<int32_t>(-1, 2);
            const int32_t infoIndex = in.ConsumeIntegralInRange<int32_t>(-1, 3);
            v3_bus_info info{};
            v3_cpp_obj(component)->get_bus_info(component, infoType, infoDirection, infoIndex, &info);
            break;
        }
        case kActivate:
        {
            const bool active = in.ConsumeBool();
            v3_cpp_obj(component)->set_active(component, active);
            // Read separately from the flag above, so processing can be switched on while the
            // component is inactive and the other way round.
            v3_cpp_obj(processor)->set_processing(processor, in.ConsumeBool());
            break;
        }
        case kProcess:
        {
            // Mostly blocks the host announced, sometimes longer or negative ones.
            const int32_t frames = in.ConsumeIntegralInRange<int>(0, 7) != 0
                                       ? in.ConsumeIntegralInRange<int32_t>(0, std::max(maxBlock, 0))
                                       : in.ConsumeIntegralInRange<int32_t>(-2, 9000);
            // Even a block of 0 or -2 frames gets one element, so data() points at real memory.
            // The buffers follow the frames actually sent and not the announced size, so a longer
            // block is still backed by enough samples.
            const size_t room = size_t(std::max(frames, 0)) + 1;
            a.assign(room, 0.0f);
            b.assign(room, 0.0f);
            c.assign(room, 0.0f);
            d.assign(room, 0.0f);
            // Stops early when the bytes run out; the remaining frames keep the zeros from assign.
            for (int32_t i = 0; i < frames && in.remaining_bytes() > 0; ++i)
            {
                a[size_t(i)] = anySample(in);
                b[size_t(i)] = audioSample(in);
            }
            changes.fill(in, frames);
            const bool inPlace = in.ConsumeBool();
            float* inputs[2] = {a.data(), b.data()};
            // In place, the outputs are the input buffers themselves, so the plug-in overwrites a
            // sample once it writes that frame.
            float* outputs[2] = {inPlace ? a.data() : c.data(), inPlace ? b.data() : d.data()};
            v3_audio_bus_buffers inBus{};
            // Seven times in eight the bus has both channels; otherwise 0 to 2. The pointer array
            // has two valid entries in any case.
            inBus.num_channels = in.ConsumeIntegralInRange<int>(0, 7) != 0 ? 2 : in.ConsumeIntegralInRange<int32_t>(0, 2);
            inBus.channel_buffers_32 = inputs;
            v3_audio_bus_buffers outBus{};
            outBus.num_channels = 2;
            outBus.channel_buffers_32 = outputs;
            v3_process_data process{};
            process.process_mode = V3_REALTIME;
            process.symbolic_sample_size = V3_SAMPLE_32;
            process.nframes = frames;
            process.num_input_buses = 1;
            process.num_output_buses = 1;
            process.inputs = &inBus;
            process.outputs = &outBus;
            process.input_params = changes.changes();
            process.output_params = in.ConsumeBool() ? output.changes() : nullptr;
            v3_cpp_obj(processor)->process(processor, &process);
            break;
        }
        case kController:
        {
            const uint32_t id = anyId(in);
            v3_cpp_obj(controller)->set_parameter_normalised(controller, id, anyValue(in));
            v3_cpp_obj(controller)->get_parameter_normalised(controller, id);
            v3_cpp_obj(controller)->normalised_parameter_to_plain(controller, id, anyValue(in));
            v3_cpp_obj(controller)->plain_parameter_to_normalised(controller, id, anyValue(in));
            v3_param_info info{};
            // The remainder keeps its sign, so the index runs from -63 to 63: -70 gives -6, and
            // 100000 gives 32.
            v3_cpp_obj(controller)->get_parameter_info(controller, in.ConsumeIntegral<int32_t>() % 64, &info);
            v3_str_128 text{};
            v3_cpp_obj(controller)->get_parameter_string_for_value(controller, id, anyValue(in), text);
            // Only 15 places are filled, with characters from 1 to 127, so the sixteenth stays
            // zero and ends the text.
            int16_t typed[16] = {};
            for (int i = 0; i < 15; ++i)
                typed[i] = in.ConsumeIntegralInRange<int16_t>(1, 127);
            double value = 0.0;
            v3_cpp_obj(controller)->get_parameter_value_for_string(controller, id, typed, &value);
            break;
        }
        case kSave:
        {
            Stream saved;
            saved.piece = in.ConsumeIntegralInRange<size_t>(1, kLargestPiece);
            // One value in sixteen makes the stream fail. That applies to the component's save;
            // the controller then saves to a second stream that works.
            saved.fails = in.ConsumeIntegralInRange<int>(0, 15) == 0;
            v3_cpp_obj(component)->get_state(component, saved.stream());
            Stream again;
            again.piece = saved.piece;
            v3_cpp_obj(controller)->get_state(controller, again.stream());
            break;
        }
        case kLoad:
        {
            Stream loaded;
            loaded.bytes = in.ConsumeRandomLengthString(2048);
            loaded.piece = in.ConsumeIntegralInRange<size_t>(1, kLargestPiece);
            loaded.fails = in.ConsumeIntegralInRange<int>(0, 15) == 0;
            v3_cpp_obj(component)->set_state(component, loaded.stream());
            // The same bytes go to all three loaders. Each call leaves the position wherever it
            // stopped, so without the rewind the next one would see only the rest.
            loaded.position = 0;
            v3_cpp_obj(controller)->set_component_state(controller, loaded.stream());
            loaded.position = 0;
            v3_cpp_obj(controller)->set_state(controller, loaded.stream());
            break;
        }
        case kQueryAgain:
        {
            // A processor asked for again and given back: the same object, counted right.
            auto** again = query<v3_audio_processor>(component, v3_audio_processor_iid);
            release(again);
            break;
        }
        case kLatency:
            v3_cpp_obj(processor)->get_latency_samples(processor);
            v3_cpp_obj(processor)->get_tail_samples(processor);
            break;
        case kUnits:
        {
            // The program list as a host's preset menu reads it, and a program's data loaded,
            // where the plug-in offers unit information (the program is otherwise a parameter).
            const int32_t index = in.ConsumeIntegral<int32_t>();
            const int32_t listId = in.ConsumeIntegral<int32_t>();
            const int32_t program = in.ConsumeIntegral<int32_t>();
            if (units == nullptr)
                break;
            v3_unit_info unit{};
            v3_program_list_info list{};
            v3_str_128 name{};
            int32_t unitId = 0;
            v3_cpp_obj(units)->get_unit_count(units);
            v3_cpp_obj(units)->get_unit_info(units, index, &unit);
            v3_cpp_obj(units)->get_program_list_count(units);
            v3_cpp_obj(units)->get_program_list_info(units, index, &list);
            v3_cpp_obj(units)->get_program_name(units, listId, program, name);
            v3_cpp_obj(units)->get_program_info(units, listId, program, "name", name);
            v3_cpp_obj(units)->has_program_pitch_names(units, listId, program);
            // The cast keeps the low 16 bits of the index, so 65537 asks for pitch 1.
            v3_cpp_obj(units)->get_program_pitch_name(units, listId, program, int16_t(index), name);
            v3_cpp_obj(units)->get_selected_unit(units);
            v3_cpp_obj(units)->select_unit(units, index);
            v3_cpp_obj(units)->get_unit_by_bus(units, index, listId, program, 0, &unitId);
            Stream data;
            data.bytes = in.ConsumeRandomLengthString(512);
            data.piece = kLargestPiece;
            v3_cpp_obj(units)->set_unit_program_data(units, listId, program, data.stream());
            break;
        }
        case kReload:
        {
            // The instance's own states, which reach deeper than random bytes, changed or cut.
            Stream saved;
            saved.piece = in.ConsumeIntegralInRange<size_t>(1, kLargestPiece);
            v3_cpp_obj(component)->get_state(component, saved.stream());
            // Works on the saved bytes before they are copied, so both loads below get the same
            // altered state.
            changeSavedState(in, saved.bytes);
            Stream loaded;
            loaded.bytes = saved.bytes;
            loaded.piece = in.ConsumeIntegralInRange<size_t>(1, kLargestPiece);
            v3_cpp_obj(component)->set_state(component, loaded.stream());
            loaded.position = 0;
            v3_cpp_obj(controller)->set_component_state(controller, loaded.stream());
            break;
        }
        }
    }

    // Stops in the reverse order of starting: processing off, then the component inactive,
    // whatever state the steps left. Each terminate comes before its own reference is released,
    // and every interface obtained above is released once, the component last.
    v3_cpp_obj(processor)->set_processing(processor, false);
    v3_cpp_obj(component)->set_active(component, false);
    release(units);
    if (controllerBase != nullptr)
    {
        v3_cpp_obj(controllerBase)->terminate(controllerBase);
        release(controllerBase);
    }
    release(controller);
    release(processor);
    v3_cpp_obj(base)->terminate(base);
    release(base);
    release(component);
    return 0;
}
