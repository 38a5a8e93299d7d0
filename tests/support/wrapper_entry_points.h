#pragma once

// The state entry points of the built VST3 and LV2 binaries, driven the way a
// host drives them and nothing more: the VST3 module's factory, a component's
// setState and getState with a stream of our own, and the LV2 descriptor, an
// instance with the features the wrapper asks for and the state interface's
// restore and store with callbacks of our own. No JUCE on this side, so that
// what the wrappers do with the bytes is all that is tested. Header-only: the
// host tests and the fuzz targets share it.
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace wrapperentry {

// Reads the given bytes, never a byte outside them, or collects what is
// written. With `sizeable` it also tells its size (ISizeableStream), which
// sends JUCE's wrapper down its path that copies the state into a block of
// exactly that size; without, down the path that reads it in pieces.
class MemoryStream final : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    MemoryStream(const std::uint8_t* bytes, std::size_t size, bool sizeable)
        : source(bytes)
        , sourceSize(size)
        , isSizeable(sizeable)
    {
    }
    MemoryStream() = default;

    const std::vector<std::uint8_t>& written() const { return sink; }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        using Steinberg::FUnknownPrivate::iidEqual;
        if (iidEqual(iid, Steinberg::FUnknown_iid) || iidEqual(iid, Steinberg::IBStream_iid))
            *obj = static_cast<Steinberg::IBStream*>(this);
        else if (isSizeable && iidEqual(iid, Steinberg::ISizeableStream_iid))
            *obj = static_cast<Steinberg::ISizeableStream*>(this);
        else
        {
            *obj = nullptr;
            return Steinberg::kNoInterface;
        }
        return Steinberg::kResultOk;
    }
    // Lives on its caller's stack: references are not counted.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
    {
        const auto available = sourceSize - std::min(position, sourceSize);
        const auto count = std::min<std::size_t>(numBytes < 0 ? 0 : (std::size_t) numBytes, available);
        if (count > 0)
            std::memcpy(buffer, source + position, count);
        position += count;
        if (numBytesRead != nullptr)
            *numBytesRead = (Steinberg::int32) count;
        return count > 0 ? Steinberg::kResultTrue : Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 numBytes,
                                        Steinberg::int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return Steinberg::kInvalidArgument;
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        sink.insert(sink.end(), bytes, bytes + numBytes);
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        const auto end = (Steinberg::int64) sourceSize;
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (Steinberg::int64) position : end;
        const auto target = base + pos;
        if (target < 0 || target > end)
            return Steinberg::kResultFalse;
        position = (std::size_t) target;
        if (result != nullptr)
            *result = target;
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* pos) override
    {
        if (pos != nullptr)
            *pos = (Steinberg::int64) position;
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API getStreamSize(Steinberg::int64& size) override
    {
        size = (Steinberg::int64) sourceSize;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API setStreamSize(Steinberg::int64) override { return Steinberg::kResultFalse; }

private:
    const std::uint8_t* source = nullptr;
    std::size_t sourceSize = 0;
    std::size_t position = 0;
    bool isSizeable = false;
    std::vector<std::uint8_t> sink;
};

inline void* openLibrary(const char* path)
{
    void* library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        throw std::runtime_error(std::string("cannot load ") + path + ": " + ::dlerror());
    return library;
}

template <typename Fn>
Fn symbolOf(void* library, const char* name)
{
    auto* fn = reinterpret_cast<Fn>(::dlsym(library, name));
    if (fn == nullptr)
        throw std::runtime_error(std::string("no symbol ") + name);
    return fn;
}

// One component of the VST3 module's audio effect class. The module stays
// loaded for the rest of the process, as hosts keep it.
class Vst3Component
{
public:
    explicit Vst3Component(const char* moduleBinary)
    {
        void* library = openLibrary(moduleBinary);
        if (!symbolOf<bool (*)(void*)>(library, "ModuleEntry")(library))
            throw std::runtime_error("ModuleEntry failed");
        factory = symbolOf<Steinberg::IPluginFactory* (*) ()>(library, "GetPluginFactory")();
        for (Steinberg::int32 i = 0; factory != nullptr && i < factory->countClasses(); ++i)
        {
            Steinberg::PClassInfo info{};
            if (factory->getClassInfo(i, &info) == Steinberg::kResultOk &&
                std::strcmp(info.category, kVstAudioEffectClass) == 0)
            {
                void* object = nullptr;
                if (factory->createInstance(info.cid, Steinberg::Vst::IComponent_iid, &object) == Steinberg::kResultOk)
                    component = static_cast<Steinberg::Vst::IComponent*>(object);
                break;
            }
        }
        if (component == nullptr || component->initialize(nullptr) != Steinberg::kResultOk)
            throw std::runtime_error("no VST3 audio effect component");
    }
    ~Vst3Component()
    {
        component->terminate();
        component->release();
        factory->release();
    }
    Vst3Component(const Vst3Component&) = delete;
    Vst3Component& operator=(const Vst3Component&) = delete;

    Steinberg::tresult setState(const std::uint8_t* bytes, std::size_t size, bool sizeable)
    {
        MemoryStream stream(bytes, size, sizeable);
        return component->setState(&stream);
    }
    std::vector<std::uint8_t> getState()
    {
        MemoryStream stream;
        component->getState(&stream);
        return stream.written();
    }

private:
    Steinberg::IPluginFactory* factory = nullptr;
    Steinberg::Vst::IComponent* component = nullptr;
};

// One instance of the LV2 plug-in with the features JUCE's wrapper requires
// (URID map, bounded block length, the maximum block length as an option).
class Lv2Instance
{
public:
    Lv2Instance(const char* binary, const std::string& bundleFolder, double sampleRate = 48000.0)
    {
        void* library = openLibrary(binary);
        descriptor = symbolOf<const LV2_Descriptor* (*) (uint32_t)>(library, "lv2_descriptor")(0);
        if (descriptor == nullptr)
            throw std::runtime_error("no LV2 descriptor");
        options[0] = {LV2_OPTIONS_INSTANCE, 0,        map(LV2_BUF_SIZE__maxBlockLength), sizeof(maxBlock),
                      map(LV2_ATOM__Int),   &maxBlock};
        options[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        instance = descriptor->instantiate(descriptor, sampleRate, bundleFolder.c_str(), features);
        state = static_cast<const LV2_State_Interface*>(descriptor->extension_data(LV2_STATE__interface));
        if (instance == nullptr || state == nullptr)
            throw std::runtime_error("the LV2 plug-in did not instantiate");
        stateKey = map((std::string(descriptor->URI) + ":StateString").c_str());
    }
    ~Lv2Instance() { descriptor->cleanup(instance); }
    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    // Hands `size` bytes at `value` over as the stored state string, as a
    // host that read them from a session or preset would.
    LV2_State_Status restore(const void* value, std::size_t size)
    {
        retrieved = {value, size};
        return state->restore(instance, &Lv2Instance::retrieve, this, 0, nullptr);
    }
    // The state string the wrapper stores, without its closing zero byte.
    std::string store()
    {
        stored.clear();
        state->save(instance, &Lv2Instance::keep, this, 0, nullptr);
        return stored;
    }

private:
    struct Value
    {
        const void* data = nullptr;
        std::size_t size = 0;
    };

    LV2_URID map(const char* uri)
    {
        const auto found = std::find(uris.begin(), uris.end(), uri);
        if (found != uris.end())
            return (LV2_URID) (found - uris.begin()) + 1;
        uris.emplace_back(uri);
        return (LV2_URID) uris.size();
    }
    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri)
    {
        return static_cast<Lv2Instance*>(handle)->map(uri);
    }
    static const void* retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto& self = *static_cast<Lv2Instance*>(handle);
        if (key != self.stateKey)
            return nullptr;
        *size = self.retrieved.size;
        *type = self.map(LV2_ATOM__String);
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return self.retrieved.data;
    }
    static LV2_State_Status keep(LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t,
                                 uint32_t)
    {
        auto& self = *static_cast<Lv2Instance*>(handle);
        if (key == self.stateKey && size > 0)
            self.stored.assign(static_cast<const char*>(value), size - 1);
        return LV2_STATE_SUCCESS;
    }

    std::vector<std::string> uris;
    LV2_URID_Map mapFeature{this, &Lv2Instance::mapUri};
    int32_t maxBlock = 512;
    LV2_Options_Option options[2]{};
    LV2_Feature mapEntry{LV2_URID__map, &mapFeature};
    LV2_Feature boundedEntry{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    LV2_Feature optionsEntry{LV2_OPTIONS__options, options};
    const LV2_Feature* features[4]{&mapEntry, &boundedEntry, &optionsEntry, nullptr};

    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle instance = nullptr;
    const LV2_State_Interface* state = nullptr;
    LV2_URID stateKey = 0;
    Value retrieved;
    std::string stored;
};

} // namespace wrapperentry
