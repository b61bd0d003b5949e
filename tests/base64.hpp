// Base64, as hosts write binary state into their projects (RFC 4648, padded).
#pragma once

#include <cstdint>
#include <string>

namespace kantorel::testing {

// Takes the input three bytes at a time into a 24-bit group and writes four 6-bit letters. A tail
// of one byte gives two letters and "==", and a tail of two bytes gives three letters and "=". For
// example, "M" (0x4D) gives group 0x4D0000, whose top six bits are 19 ('T') and next six are 16
// ('Q'), so "TQ==". An empty input gives an empty string.
inline std::string base64Encoded(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t index = 0; index < bytes.size(); index += 3) {
        const size_t remaining = bytes.size() - index;
        // Going through uint8_t keeps a byte above 0x7F from sign-extending where char is signed.
        uint32_t group = static_cast<uint32_t>(static_cast<uint8_t>(bytes[index])) << 16;
        if (remaining > 1)
            group |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[index + 1])) << 8;
        if (remaining > 2) group |= static_cast<uint8_t>(bytes[index + 2]);
        text += kAlphabet[(group >> 18) & 0x3F];
        text += kAlphabet[(group >> 12) & 0x3F];
        text += remaining > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        text += remaining > 2 ? kAlphabet[group & 0x3F] : '=';
    }
    return text;
}

// Characters outside the alphabet (line breaks, padding) are skipped.
inline std::string base64Decoded(const std::string& text) {
    std::string bytes;
    uint32_t bits = 0;
    int count = 0;
    for (const char character : text) {
        int value;
        if (character >= 'A' && character <= 'Z')
            value = character - 'A';
        else if (character >= 'a' && character <= 'z')
            value = character - 'a' + 26;
        else if (character >= '0' && character <= '9')
            value = character - '0' + 52;
        else if (character == '+')
            value = 62;
        else if (character == '/')
            value = 63;
        else
            continue;
        // Each letter adds six bits. Once eight or more are held, the oldest eight become a byte
        // and count keeps the few left over. Fewer than eight trailing bits are dropped.
        bits = bits << 6 | static_cast<uint32_t>(value);
        if ((count += 6) >= 8) {
            count -= 8;
            bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return bytes;
}

}  // namespace kantorel::testing
