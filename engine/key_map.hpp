// Which of the 128 MIDI keys are held.
#pragma once

#include <array>
#include <cstdint>

namespace kantorel {

struct KeyMap {
    std::array<uint8_t, 128> held{};  // 0 or 1 per MIDI note number
};

inline int32_t heldKeyCount(const KeyMap& keyMap) {
    int32_t count = 0;
    for (uint8_t flag : keyMap.held) count += flag;
    return count;
}

}  // namespace kantorel
