// The LV2 binary's entry point. This file compiles the framework's LV2 wrapper under a private
// name for its descriptor and exports our own, a copy whose extension data mends two calls:
// - state restore: the wrapper measures each value the host returns with strlen before it
//   checks the value's size, so a string the host stored without its terminating zero (the
//   size says where it ends) is read past its end. Values reach the wrapper here with their
//   terminating zero, taken from their size;
// - program selection: the wrapper computes bank * 128 + program, which wraps around for large
//   banks and selects some other program. Only bank 0 holds programs;
// - the worker's jobs: the editor's messages reach the wrapper's work function as the atom the
//   host passed on the event input, and the wrapper reads their strings (a key and a value, or a
//   patch object's path) up to a terminating zero the host may not have sent, and an object's
//   properties by the header of the last one even where it runs past the atom. Each job reaches
//   the wrapper copied, its atom no longer than the job, with zeros after it.
#define lv2_descriptor velmoraFrameworkLv2Descriptor
#include "DistrhoPluginMain.cpp"
#undef lv2_descriptor

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

START_NAMESPACE_DISTRHO

namespace
{

const void* frameworkExtension(const char* uri)
{
    return velmoraFrameworkLv2Descriptor(0)->extension_data(uri);
}

// The host's retrieve function in front of the wrapper: each value the wrapper asks for comes
// back with a terminating zero inside its size.
struct Retrieval
{
    LV2_State_Retrieve_Function retrieve;
    LV2_State_Handle handle;
    std::vector<std::string> copies; // kept until the restore ends

    static const void* retrieveTerminated(LV2_State_Handle self, uint32_t key, size_t* size,
                                          uint32_t* type, uint32_t* flags)
    {
        auto* r = static_cast<Retrieval*>(self);
        const void* data = r->retrieve(r->handle, key, size, type, flags);
        if (data == nullptr || size == nullptr || *size == 0)
            return data;
        if (std::memchr(data, '\0', *size) != nullptr)
            return data;
        r->copies.emplace_back(static_cast<const char*>(data), *size);
        // The copy's own terminating zero follows it; the value is the stored bytes.
        return r->copies.back().c_str();
    }
};

LV2_State_Status restoreTerminated(LV2_Handle instance, LV2_State_Retrieve_Function retrieve,
                                   LV2_State_Handle handle, uint32_t flags,
                                   const LV2_Feature* const* features)
{
    if (retrieve == nullptr)
        return LV2_STATE_ERR_UNKNOWN;
    const auto* state = static_cast<const LV2_State_Interface*>(frameworkExtension(LV2_STATE__interface));
    try
    {
        Retrieval retrieval{retrieve, handle, {}};
        // Enough for every value: no copy moves while the wrapper still reads an earlier one.
        retrieval.copies.reserve(64);
        return state->restore(instance, Retrieval::retrieveTerminated, &retrieval, flags,
                              features);
    }
    catch (...)
    {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status save(LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle,
                      uint32_t flags, const LV2_Feature* const* features)
{
    if (store == nullptr)
        return LV2_STATE_ERR_UNKNOWN;
    const auto* state = static_cast<const LV2_State_Interface*>(frameworkExtension(LV2_STATE__interface));
    return state->save(instance, store, handle, flags, features);
}

void selectProgram(LV2_Handle instance, uint32_t bank, uint32_t program)
{
    if (bank != 0)
        return;
    const auto* programs =
        static_cast<const LV2_Programs_Interface*>(frameworkExtension(LV2_PROGRAMS__Interface));
    programs->select_program(instance, bank, program);
}

const LV2_Program_Descriptor* getProgram(LV2_Handle instance, uint32_t index)
{
    const auto* programs =
        static_cast<const LV2_Programs_Interface*>(frameworkExtension(LV2_PROGRAMS__Interface));
    return programs->get_program(instance, index);
}

// Past the end of a job's atom, enough zeros to end any string started inside it and to hold a
// property header (16 bytes) and its URID (4) that begins at its last byte.
constexpr size_t kJobPadding = 32;

LV2_Worker_Status workPadded(LV2_Handle instance, LV2_Worker_Respond_Function respond,
                             LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
{
    if (data == nullptr || size < sizeof(LV2_Atom))
        return LV2_WORKER_ERR_UNKNOWN;
    const auto* worker = static_cast<const LV2_Worker_Interface*>(frameworkExtension(LV2_WORKER__interface));
    try
    {
        std::vector<uint8_t> job(size_t(size) + kJobPadding, 0);
        std::memcpy(job.data(), data, size);
        auto* atom = reinterpret_cast<LV2_Atom*>(job.data());
        atom->size = std::min<uint32_t>(atom->size, size - uint32_t(sizeof(LV2_Atom)));
        return worker->work(instance, respond, handle, size, job.data());
    }
    catch (...)
    {
        return LV2_WORKER_ERR_NO_SPACE;
    }
}

const void* extensionData(const char* uri)
{
    static const LV2_State_Interface state = {save, restoreTerminated};
    static const LV2_Programs_Interface programs = {getProgram, selectProgram};
    static const LV2_Worker_Interface worker = [] {
        LV2_Worker_Interface mended = *static_cast<const LV2_Worker_Interface*>(
            frameworkExtension(LV2_WORKER__interface));
        mended.work = workPadded;
        return mended;
    }();
    if (uri == nullptr)
        return nullptr;
    if (std::strcmp(uri, LV2_STATE__interface) == 0)
        return &state;
    if (std::strcmp(uri, LV2_PROGRAMS__Interface) == 0)
        return &programs;
    if (std::strcmp(uri, LV2_WORKER__interface) == 0)
        return &worker;
    return frameworkExtension(uri);
}

LV2_Descriptor makeDescriptor()
{
    LV2_Descriptor descriptor = *velmoraFrameworkLv2Descriptor(0);
    descriptor.extension_data = extensionData;
    return descriptor;
}

} // namespace

END_NAMESPACE_DISTRHO

DISTRHO_PLUGIN_EXPORT
const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    USE_NAMESPACE_DISTRHO
    static const LV2_Descriptor descriptor = makeDescriptor();
    return index == 0 ? &descriptor : nullptr;
}
