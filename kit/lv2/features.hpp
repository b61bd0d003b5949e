// Reading what an LV2 host offers at instantiation: its features and its options. [any thread]
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>

namespace kit::lv2 {

// The data of the feature with this URI, or null when the host does not offer it.
const void* findFeature(const LV2_Feature* const* features, const char* uri) noexcept;

// The host's option with this key and type, when it gives one of exactly `size` bytes; null
// otherwise (also without an options feature).
const void* findOption(const LV2_Feature* const* features, LV2_URID key, LV2_URID type,
                       uint32_t size) noexcept;

}  // namespace kit::lv2
