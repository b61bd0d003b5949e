// Text made fit for drawing: cairo refuses a string that is not valid UTF-8 (or that holds a
// noncharacter) and, once it has refused one, draws nothing more on that context. Text from
// outside (a file name, a user's label) goes through here first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kit {

// The offset of the first byte that does not start a drawable character: a malformed, overlong
// or truncated sequence, a surrogate, a code point past U+10FFFF or a noncharacter (U+FDD0 to
// U+FDEF, U+xFFFE and U+xFFFF). std::string_view::npos when there is none. Allocates nothing.
size_t firstUndrawableByte(std::string_view text) noexcept;

// The text with each undrawable sequence (each byte that cannot start or continue a character,
// or each noncharacter) replaced by U+FFFD, the replacement character.
std::string drawableUtf8(std::string_view text);

}  // namespace kit
