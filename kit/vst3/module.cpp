// The module's life and its factory (see module.hpp).
#include "module.hpp"

#include <cstdio>
#include <memory>
#include <mutex>

#include "component.hpp"
#include "controller.hpp"
#include "plugin_identity.hpp"
#include "vst3_util.hpp"

namespace kit::vst3 {
namespace {

constexpr const char* kComponentCategory = "Audio Module Class";
constexpr const char* kControllerCategory = "Component Controller Class";
// Reported as the SDK version in both class-info records that carry one.
constexpr const char* kSdkVersion = "VST 3.7.4";

// Class ids are bytes, the same on every platform: each word least significant byte first.
InterfaceId classId(uint32_t role, uint32_t uniqueId) {
    // The four words of the id: the fixed tag, the role, the plug-in's unique id and the brand id.
    const uint32_t words[4] = {fourChars("DPF "), role, uniqueId, pluginIdentity().brandId};
    InterfaceId id{};
    for (int word = 0; word < 4; ++word)
        for (int byte = 0; byte < 4; ++byte)
            id.bytes[word * 4 + byte] = static_cast<int8>((words[word] >> (8 * byte)) & 0xFF);
    return id;
}

// Shared by the factory and the init and exit functions; the mutex guards initCount and instance.
// The ids start with unique id 0 and are completed by the first initModule.
struct ModuleState {
    std::mutex mutex;
    int initCount = 0;
    std::unique_ptr<PluginInstance> instance;  // answers the factory's name, maker and version
    InterfaceId componentId = classId(fourChars("clas"), 0);
    InterfaceId controllerId = classId(fourChars("ctrl"), 0);
};

ModuleState& moduleState() {
    // A function-local static, built on first use.
    static ModuleState state;
    return state;
}

class Factory final : public IPluginFactory3 {
public:
    // [any thread] The factory is one static object: references are counted for the host's sake
    // but never free it.
    tresult KIT_VST3_API queryInterface(const TUID iid, void** object) override {
        if (object == nullptr) return kInvalidArgument;
        *object = nullptr;
        if (offerInterface<IPluginFactory3>(iid, this, object) ||
            offerInterface<IPluginFactory2>(iid, this, object) ||
            offerInterface<IPluginFactory>(iid, this, object) ||
            offerInterface<FUnknown>(iid, this, object))
            return kResultOk;
        return kNoInterface;
    }
    uint32 KIT_VST3_API addRef() override { return refCount_.add(); }
    // Never deletes: the factory is a static object, so a count reaching zero frees nothing.
    uint32 KIT_VST3_API release() override { return refCount_.drop(); }

    // [UI thread]
    tresult KIT_VST3_API getFactoryInfo(PFactoryInfo* info) override {
        const PluginInstance* instance = moduleState().instance.get();
        if (info == nullptr) return kInvalidArgument;
        // Before initModule or after the last exitModule there is no instance to name the vendor.
        if (instance == nullptr) return kNotInitialized;
        // The record is zeroed first so that every field not written reads as an empty string.
        std::memset(info, 0, sizeof *info);
        copyString(info->vendor, sizeof info->vendor, instance->plugin().getMaker());
        copyString(info->url, sizeof info->url, instance->plugin().getHomePage());
        copyString(info->email, sizeof info->email, "");
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }

    // Index 0 is the component and index 1 the controller, matching describe.
    int32 KIT_VST3_API countClasses() override { return 2; }

    tresult KIT_VST3_API getClassInfo(int32 index, PClassInfo* info) override {
        Description description;
        // On failure the record is left as it was, since describeInto zeroes it only after
        // describe succeeds.
        if (const tresult result = describeInto(index, info, description); result != kResultOk)
            return result;
        copyString(info->name, sizeof info->name, description.name);
        return kResultOk;
    }

    tresult KIT_VST3_API getClassInfo2(int32 index, PClassInfo2* info) override {
        Description description;
        if (const tresult result = describeInto(index, info, description); result != kResultOk)
            return result;
        copyString(info->name, sizeof info->name, description.name);
        info->classFlags = kClassDistributable;
        copyString(info->subCategories, sizeof info->subCategories,
                   pluginIdentity().vst3Categories);
        copyString(info->vendor, sizeof info->vendor, description.vendor);
        copyString(info->version, sizeof info->version, description.version);
        copyString(info->sdkVersion, sizeof info->sdkVersion, kSdkVersion);
        return kResultOk;
    }

    tresult KIT_VST3_API getClassInfoUnicode(int32 index, PClassInfoW* info) override {
        Description description;
        if (const tresult result = describeInto(index, info, description); result != kResultOk)
            return result;
        // The 64 passed here is a count of UTF-16 units, not bytes.
        copyUtf16(info->name, 64, description.name);
        info->classFlags = kClassDistributable;
        copyString(info->subCategories, sizeof info->subCategories,
                   pluginIdentity().vst3Categories);
        copyUtf16(info->vendor, 64, description.vendor);
        copyUtf16(info->version, 64, description.version);
        copyUtf16(info->sdkVersion, 64, kSdkVersion);
        return kResultOk;
    }

    tresult KIT_VST3_API setHostContext(FUnknown*) override { return kResultOk; }

    // [UI thread] Unknown class ids and interfaces fail closed: nothing is left behind.
    tresult KIT_VST3_API createInstance(FIDString cid, FIDString iid, void** object) override {
        if (object == nullptr) return kInvalidArgument;
        *object = nullptr;
        if (cid == nullptr || iid == nullptr) return kInvalidArgument;
        // The instance check also means the class ids compared below already carry the plug-in's
        // unique id.
        if (moduleState().instance == nullptr) return kNotInitialized;
        FUnknown* made = nullptr;
        if (sameId(cid, componentClassId()))
            made = static_cast<IComponent*>(new Component());
        else if (sameId(cid, controllerClassId()))
            made = static_cast<IEditController*>(new Controller());
        else
            return kNoInterface;
        // The caller's reference comes from this query; the release that follows balances the one
        // held since construction, so a refused interface leaves no live object.
        const tresult result = made->queryInterface(iid, object);
        made->release();
        return result;
    }

private:
    // Filled by describe; version owns its text because it is formatted here, while the other
    // strings point at constants or at the plug-in.
    struct Description {
        const InterfaceId* id = nullptr;
        const char* category = nullptr;
        const char* name = nullptr;
        const char* vendor = nullptr;
        char version[32] = {};
    };

    static tresult describe(int32 index, Description& description) {
        const PluginInstance* instance = moduleState().instance.get();
        // The index is checked first, so a bad index gives kInvalidArgument even before
        // initialisation.
        if (index < 0 || index > 1) return kInvalidArgument;
        if (instance == nullptr) return kNotInitialized;
        description.id = index == 0 ? &componentClassId() : &controllerClassId();
        description.category = index == 0 ? kComponentCategory : kControllerCategory;
        description.name = instance->plugin().getName();
        description.vendor = instance->plugin().getMaker();
        const uint32_t version = instance->plugin().getVersion();
        // The packed version keeps major in bits 16 to 23, minor in 8 to 15 and patch in 0 to 7:
        // 0x010203 formats as "1.2.3".
        std::snprintf(description.version, sizeof description.version, "%d.%d.%d",
                      static_cast<int>((version >> 16) & 0xFF),
                      static_cast<int>((version >> 8) & 0xFF), static_cast<int>(version & 0xFF));
        return kResultOk;
    }

    // The fields the three class-info records share: id, cardinality and category.
    template <typename Info>
    static tresult describeInto(int32 index, Info* info, Description& description) {
        if (info == nullptr) return kInvalidArgument;
        if (const tresult result = describe(index, description); result != kResultOk) return result;
        // Zeroing happens only after describe succeeded, so a failed call leaves the host's record
        // untouched.
        std::memset(info, 0, sizeof *info);
        std::memcpy(info->cid, description.id->bytes, 16);
        info->cardinality = kManyInstances;
        copyString(info->category, sizeof info->category, description.category);
        return kResultOk;
    }

    RefCount refCount_;
};

Factory& factory() {
    static Factory instance;
    return instance;
}

}  // namespace

bool initModule() {
    // Refused before anything is counted: the component could not give such a plug-in buffers.
    if (pluginIdentity().audioOutputChannels != Component::kOutputChannels) return false;
    ModuleState& state = moduleState();
    const std::lock_guard<std::mutex> guard(state.mutex);
    // Only the call that takes the count from 0 builds the instance; later calls only count.
    if (state.initCount++ == 0 && state.instance == nullptr) {
        state.instance = std::make_unique<PluginInstance>(512, 44100.0);
        const auto uniqueId = static_cast<uint32_t>(state.instance->plugin().getUniqueId());
        // From here on the ids carry the plug-in's unique id in word 2 instead of 0.
        state.componentId = classId(fourChars("clas"), uniqueId);
        state.controllerId = classId(fourChars("ctrl"), uniqueId);
    }
    return true;
}

bool exitModule() {
    ModuleState& state = moduleState();
    const std::lock_guard<std::mutex> guard(state.mutex);
    // An exit without a matching init is refused, so the count never goes below zero.
    if (state.initCount <= 0) return false;
    // The instance goes at the last exit, but the ids keep the unique id they were given.
    if (--state.initCount == 0) state.instance.reset();
    return true;
}

IPluginFactory* moduleFactory() {
    bool initialised;
    {
        ModuleState& state = moduleState();
        const std::lock_guard<std::mutex> guard(state.mutex);
        // The check happens under the lock, which is released before initModule because initModule
        // locks the same non-recursive mutex.
        initialised = state.instance != nullptr;
    }
    // A host that skipped the entry point: initialise for it (matched by no exit; the instance
    // lives until the module is unloaded).
    if (!initialised) initModule();
    // The reference the caller owns; the factory itself is never freed.
    factory().addRef();
    return &factory();
}

// The reference points into the shared state and is read without the lock.
const InterfaceId& componentClassId() { return moduleState().componentId; }
const InterfaceId& controllerClassId() { return moduleState().controllerId; }

}  // namespace kit::vst3
