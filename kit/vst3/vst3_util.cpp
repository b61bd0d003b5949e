// Small helpers of the VST3 adapter (see vst3_util.hpp).
#include "vst3_util.hpp"

#include <string>

namespace kit::vst3 {

// Copies at most capacity-1 bytes and zeroes the rest of the array. For example, "hello" into
// capacity 4 gives "hel" and one NUL, and "hi" gives two NULs.
void copyString(char8* destination, size_t capacity, std::string_view text) noexcept {
    if (destination == nullptr || capacity == 0) return;
    const size_t count = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(destination, text.data(), count);
    std::memset(destination + count, 0, capacity - count);
}

namespace {

// Decodes one UTF-8 sequence at text[position], advancing position; U+FFFD for malformed input.
char32_t decodeUtf8(std::string_view text, size_t& position) {
    // The cast to unsigned char makes the bit tests below work for bytes above 0x7F, whatever the
    // signedness of char.
    const auto byte = [&](size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte(position++);
    if (lead < 0x80) return lead;
    size_t length;
    char32_t code;
    char32_t minimum;
    // length counts continuation bytes. minimum rejects overlong forms, so C0 80 decodes to 0,
    // which is below 0x80, and gives U+FFFD. A stray continuation byte or a lead of F8 or above
    // consumes one byte and gives U+FFFD.
    if ((lead & 0xE0) == 0xC0) {
        length = 1;
        code = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 2;
        code = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 3;
        code = lead & 0x07;
        minimum = 0x10000;
    } else
        return 0xFFFD;
    for (size_t index = 0; index < length; ++index) {
        // A missing or non-continuation byte is not consumed, so the next call starts at it and a
        // cut-short sequence yields a single U+FFFD.
        if (position >= text.size() || (byte(position) & 0xC0) != 0x80) return 0xFFFD;
        code = (code << 6) | (byte(position++) & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0xFFFD;
    return code;
}

}  // namespace

void copyUtf16(char16* destination, size_t capacity, std::string_view utf8) noexcept {
    if (destination == nullptr || capacity == 0) return;
    size_t written = 0;
    size_t position = 0;
    while (position < utf8.size()) {
        const char32_t code = decodeUtf8(utf8, position);
        // A code at U+10000 or above takes a surrogate pair. For example, U+1F600 minus 0x10000 is
        // 0xF600, which gives 0xD83D and 0xDE00.
        if (code >= 0x10000) {
            // The last slot is kept for the NUL. A code whose units do not all fit ends the copy,
            // so a pair is never split.
            if (written + 2 > capacity - 1) break;
            destination[written++] = static_cast<char16>(0xD800 + ((code - 0x10000) >> 10));
            destination[written++] = static_cast<char16>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            if (written + 1 > capacity - 1) break;
            destination[written++] = static_cast<char16>(code);
        }
    }
    // Zeroes every unit after the text, so capacity 1 yields only a NUL.
    for (size_t index = written; index < capacity; ++index) destination[index] = 0;
}

std::string utf8FromUtf16(const char16* text, size_t capacity) {
    std::string result;
    if (text == nullptr) return result;
    // Reading stops at capacity even when no NUL comes first.
    for (size_t index = 0; index < capacity && text[index] != 0; ++index) {
        char32_t code = text[index];
        // A high surrogate joins only a following low one that is within capacity. Any other
        // surrogate becomes U+FFFD, which is written as EF BF BD.
        if (code >= 0xD800 && code <= 0xDBFF && index + 1 < capacity && text[index + 1] >= 0xDC00 &&
            text[index + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[index + 1] - 0xDC00);
            ++index;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        // The byte count follows the code's range. For example, U+00E9 becomes C3 A9.
        if (code < 0x80) {
            result.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            result.push_back(static_cast<char>(0xC0 | (code >> 6)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            result.push_back(static_cast<char>(0xE0 | (code >> 12)));
            result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            result.push_back(static_cast<char>(0xF0 | (code >> 18)));
            result.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return result;
}

}  // namespace kit::vst3
