// The plug-in base and its host-side instance.
#include "plugin.hpp"

namespace kit {

// The program and state counts are accepted but not kept.
Plugin::Plugin(uint32_t parameterCount, uint32_t /*programCount*/, uint32_t /*stateCount*/)
    : parameterCount_(parameterCount) {}

Plugin::~Plugin() = default;

const char* Plugin::getName() const { return pluginIdentity().name; }

uint32_t Plugin::getVersion() const { return pluginIdentity().version; }

int64_t Plugin::getUniqueId() const { return pluginIdentity().uniqueId; }

// The rate and buffer size are stored before any initParameter call, and the changed hooks are not
// called for them.
PluginInstance::PluginInstance(uint32_t bufferSize, double sampleRate) : plugin_(createPlugin()) {
    plugin_->bufferSize_ = bufferSize;
    plugin_->sampleRate_ = sampleRate;
    // The records are sized once from the plug-in's count, with initParameter called for each
    // index in order; every index check below tests against this vector.
    parameters_.resize(plugin_->parameterCount_);
    for (uint32_t index = 0; index < plugin_->parameterCount_; ++index)
        plugin_->initParameter(index, parameters_[index]);
}

// The active flag keeps deactivate from being called without a matching activate.
PluginInstance::~PluginInstance() {
    if (active_) plugin_->deactivate();
}

// The search is linear, and with duplicate symbols the first index wins.
int32_t PluginInstance::parameterIndex(const std::string& symbol) const {
    for (size_t index = 0; index < parameters_.size(); ++index)
        if (parameters_[index].symbol == symbol) return static_cast<int32_t>(index);
    return -1;
}

float PluginInstance::getParameterValue(uint32_t index) const {
    return index < parameters_.size() ? plugin_->getParameterValue(index) : 0.0f;
}

void PluginInstance::setParameterValue(uint32_t index, float value) {
    if (index < parameters_.size()) plugin_->setParameterValue(index, value);
}

void PluginInstance::activate() {
    if (active_) return;
    // The flag is set before the plug-in's activate runs.
    active_ = true;
    plugin_->activate();
}

void PluginInstance::deactivate() {
    if (!active_) return;
    active_ = false;
    plugin_->deactivate();
}

void PluginInstance::setSampleRate(double sampleRate, bool notify) {
    // An unchanged value returns early without notifying; with notify false, a new value is stored
    // silently.
    if (plugin_->sampleRate_ == sampleRate) return;
    plugin_->sampleRate_ = sampleRate;
    if (notify) plugin_->sampleRateChanged(sampleRate);
}

void PluginInstance::setBufferSize(uint32_t bufferSize, bool notify) {
    if (plugin_->bufferSize_ == bufferSize) return;
    plugin_->bufferSize_ = bufferSize;
    if (notify) plugin_->bufferSizeChanged(bufferSize);
}

void PluginInstance::run(const float** inputs, float** outputs, uint32_t frames,
                         const MidiEvent* midiEvents, uint32_t midiEventCount) {
    // The call is forwarded without checking the active state or the frame count.
    plugin_->run(inputs, outputs, frames, midiEvents, midiEventCount);
}

}  // namespace kit
