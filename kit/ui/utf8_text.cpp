// UTF-8 as RFC 3629 defines it, checked one character at a time.
#include "utf8_text.hpp"

#include <cstdint>

namespace kit {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool isNoncharacter(uint32_t codePoint) {
    return (codePoint >= 0xFDD0 && codePoint <= 0xFDEF) || (codePoint & 0xFFFE) == 0xFFFE;
}

// The length of the drawable character at `at`, or 0 when none starts there. `used` is how
// many bytes a malformed sequence takes up (at least 1): the lead and the continuation bytes
// that were still possible, replaced together by one U+FFFD.
size_t characterLength(std::string_view text, size_t at, size_t& used) {
    const auto lead = static_cast<unsigned char>(text[at]);
    used = 1;
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint32_t codePoint = 0;
    // The range of the second byte keeps out overlong forms, surrogates and values past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (size_t index = 1; index < length; ++index) {
        if (at + index >= text.size()) return 0;
        const auto next = static_cast<unsigned char>(text[at + index]);
        if (next < (index == 1 ? low : 0x80) || next > (index == 1 ? high : 0xBF)) return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
        used = index + 1;
    }
    return isNoncharacter(codePoint) ? 0 : length;
}

}  // namespace

size_t firstUndrawableByte(std::string_view text) noexcept {
    size_t used = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t length = characterLength(text, at, used);
        if (length == 0) return at;
        at += length;
    }
    return std::string_view::npos;
}

std::string drawableUtf8(std::string_view text) {
    std::string drawable;
    drawable.reserve(text.size());
    size_t used = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t length = characterLength(text, at, used);
        if (length == 0) {
            drawable += kReplacement;
            at += used;
        } else {
            drawable.append(text.substr(at, length));
            at += length;
        }
    }
    return drawable;
}

}  // namespace kit
