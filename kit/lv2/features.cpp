// Reading the host's features and options.
#include "features.hpp"

#include <cstring>

namespace kit::lv2 {

// Scans the null-terminated array and returns the data of the first match; a null array gives
// null, and entries without a URI are skipped.
const void* findFeature(const LV2_Feature* const* features, const char* uri) noexcept {
    if (features == nullptr) return nullptr;
    for (const LV2_Feature* const* feature = features; *feature != nullptr; ++feature)
        if ((*feature)->URI != nullptr && std::strcmp((*feature)->URI, uri) == 0)
            return (*feature)->data;
    return nullptr;
}

const void* findOption(const LV2_Feature* const* features, LV2_URID key, LV2_URID type,
                       uint32_t size) noexcept {
    const auto* options =
        static_cast<const LV2_Options_Option*>(findFeature(features, LV2_OPTIONS__options));
    // The options array ends at an entry with key 0, so asking for key 0 would only match that
    // terminator; it returns null instead.
    if (options == nullptr || key == 0) return nullptr;
    for (const LV2_Options_Option* option = options; option->key != 0; ++option)
        if (option->key == key && option->type == type && option->size == size &&
            option->value != nullptr)
            return option->value;
    return nullptr;
}

}  // namespace kit::lv2
