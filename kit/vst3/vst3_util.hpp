// Small helpers of the VST3 adapter: reference counts, bounded string copies (UTF-8 to the
// interface's UTF-16), and interface lookup that fails closed.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "vst3_base.hpp"

namespace kit::vst3 {

// A reference count starting at 1 (the creator's reference). [any thread]
class RefCount {
public:
    uint32 add() noexcept { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32 drop() noexcept { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

private:
    std::atomic<uint32> count_{1};
};

// Copies text into a fixed char array, truncated to leave room for the NUL. Never reads or
// writes beyond either side. [any thread]
void copyString(char8* destination, size_t capacity, std::string_view text) noexcept;

// Converts UTF-8 to UTF-16 into a fixed array (capacity in char16 units), truncated so that the
// result always ends with a NUL and never ends in half a surrogate pair. Malformed bytes become
// U+FFFD. [any thread]
void copyUtf16(char16* destination, size_t capacity, std::string_view utf8) noexcept;

// UTF-16 from the host, read up to `capacity` units or its NUL, to UTF-8. [any thread]
std::string utf8FromUtf16(const char16* text, size_t capacity);

// For queryInterface: when `iid` equals Interface's id, stores `object` (already cast to the
// interface), adds a reference and returns true.
template <typename Interface, typename Object>
bool offerInterface(const TUID iid, Object* object, void** result) {
    if (!sameId(iid, Interface::iid)) return false;
    *result = static_cast<Interface*>(object);
    object->addRef();
    return true;
}

}  // namespace kit::vst3
