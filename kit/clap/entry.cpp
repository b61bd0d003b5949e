// The module's one export, `clap_entry`, and the plug-in factory with its one descriptor. The
// descriptor's id, name, vendor, description and address come from the plug-in's identity; its
// version from a plug-in object made once, when the host first initialises the module.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "abi/clap_core.hpp"
#include "extensions.hpp"
#include "plugin.hpp"
#include "plugin_identity.hpp"

namespace kit::clap {

namespace {

struct Module {
    std::string version;
    PluginDescriptor descriptor{};
};

std::mutex moduleMutex;
int initCount = 0;               // guarded by moduleMutex
std::unique_ptr<Module> module;  // made by the first init, dropped by the last deinit

// [thread-safe] Hosts may initialise the module more than once; each init is paired with a deinit.
bool KIT_CLAP_ABI entryInit(const char*) {
    std::lock_guard<std::mutex> lock(moduleMutex);
    if (initCount++ > 0) return true;
    auto made = std::make_unique<Module>();
    {
        const std::unique_ptr<kit::Plugin> plugin(createPlugin());
        const uint32_t version = plugin->getVersion();
        char text[32];
        std::snprintf(text, sizeof text, "%u.%u.%u", (version >> 16) & 0xFF, (version >> 8) & 0xFF,
                      version & 0xFF);
        made->version = text;
    }
    const PluginIdentity& identity = pluginIdentity();
    made->descriptor = PluginDescriptor{kVersion,
                                        identity.clapId,
                                        identity.name,
                                        identity.brand,
                                        identity.homePage,
                                        identity.homePage,
                                        identity.homePage,
                                        made->version.c_str(),
                                        identity.description,
                                        identity.clapFeatures};
    module = std::move(made);
    return true;
}

// [thread-safe]
void KIT_CLAP_ABI entryDeinit() {
    std::lock_guard<std::mutex> lock(moduleMutex);
    if (initCount == 0) return;
    if (--initCount == 0) module.reset();
}

const PluginDescriptor* descriptor() {
    std::lock_guard<std::mutex> lock(moduleMutex);
    return module != nullptr ? &module->descriptor : nullptr;
}

// [thread-safe]
uint32_t KIT_CLAP_ABI factoryCount(const PluginFactory*) { return descriptor() != nullptr ? 1 : 0; }

// [thread-safe]
const PluginDescriptor* KIT_CLAP_ABI factoryDescriptor(const PluginFactory*, uint32_t index) {
    return index == 0 ? descriptor() : nullptr;
}

// [thread-safe] Unknown ids, and hosts of another major version, get nothing.
const Plugin* KIT_CLAP_ABI factoryCreate(const PluginFactory*, const Host* host,
                                         const char* pluginId) {
    const PluginDescriptor* made = descriptor();
    if (made == nullptr || host == nullptr || pluginId == nullptr ||
        std::strcmp(pluginId, made->id) != 0 || host->clapVersion.major < 1)
        return nullptr;
    return createInstance(host, made);
}

constexpr PluginFactory kFactory = {factoryCount, factoryDescriptor, factoryCreate};

// [thread-safe]
const void* KIT_CLAP_ABI entryGetFactory(const char* factoryId) {
    if (factoryId == nullptr || std::strcmp(factoryId, kPluginFactoryId) != 0) return nullptr;
    return &kFactory;
}

}  // namespace

}  // namespace kit::clap

#if defined(_WIN32)
#define KIT_CLAP_EXPORT extern "C" __declspec(dllexport)
#else
#define KIT_CLAP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

KIT_CLAP_EXPORT const kit::clap::PluginEntry clap_entry = {
    kit::clap::kVersion, kit::clap::entryInit, kit::clap::entryDeinit, kit::clap::entryGetFactory};
