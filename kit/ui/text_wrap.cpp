/*
 * Breaks text greedily: each word, taken with its trailing space, joins the last line while the
 * canvas measures the result within lineWidth; otherwise it starts a new line, and a word too wide
 * even on its own is split between UTF-8 characters. Starting from one empty line makes empty text
 * give one empty line.
 */
#include "text_wrap.hpp"

namespace kit {

std::vector<std::string> wrapText(Canvas& canvas, const std::string& text, double lineWidth) {
    auto width = [&](const std::string& part) {
        return canvas.textBounds(0, 0, part.data(), part.data() + part.size());
    };
    std::vector<std::string> lines(1);
    size_t at = 0;
    while (at < text.size()) {
        const size_t space = text.find(' ', at);
        const size_t wordEnd = space == std::string::npos ? text.size() : space + 1;
        const std::string word = text.substr(at, wordEnd - at);
        if (width(lines.back() + word) <= lineWidth) {
            lines.back() += word;
        } else if (!lines.back().empty() && width(word) <= lineWidth) {
            lines.push_back(word);
        } else {
            // A UTF-8 character is its lead byte and the continuation bytes after it.
            for (size_t byte = 0; byte < word.size();) {
                size_t next = byte + 1;
                while (next < word.size() &&
                       (static_cast<unsigned char>(word[next]) & 0xC0) == 0x80)
                    ++next;
                const std::string character = word.substr(byte, next - byte);
                if (!lines.back().empty() && width(lines.back() + character) > lineWidth)
                    lines.emplace_back();
                lines.back() += character;
                byte = next;
            }
        }
        at = wordEnd;
    }
    // On an all-blank line find_last_not_of returns npos, and npos + 1 wraps to 0, so the line
    // becomes empty.
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    return lines;
}

}  // namespace kit
