#include "command_line.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace kantorel::tools {

OptionReader::OptionReader(std::vector<std::string> arguments,
                           std::initializer_list<std::string_view> valuedOptions,
                           std::initializer_list<std::string_view> flags)
    : arguments_(std::move(arguments)), valuedOptions_(valuedOptions), flags_(flags) {}

bool OptionReader::isValued(std::string_view name) const {
    for (std::string_view candidate : valuedOptions_)
        if (candidate == name) return true;
    return false;
}

bool OptionReader::isFlag(std::string_view name) const {
    for (std::string_view candidate : flags_)
        if (candidate == name) return true;
    return false;
}

bool OptionReader::next(CommandLineItem& item, std::string& error) {
    if (position_ >= arguments_.size()) return false;
    const std::string& argument = arguments_[position_++];
    item = CommandLineItem{};
    if (!afterSeparator_ && argument == "--") {
        afterSeparator_ = true;
        return next(item, error);
    }
    if (afterSeparator_ || argument.size() < 2 || argument[0] != '-') {
        item.value = argument;
        return true;
    }
    if (argument == "-h" || argument == "--help") {
        item.kind = CommandLineItem::Kind::help;
        item.name = argument;
        return true;
    }
    if (argument == "--version") {
        item.kind = CommandLineItem::Kind::version;
        item.name = argument;
        return true;
    }

    item.kind = CommandLineItem::Kind::option;
    item.name = argument;
    bool hasInlineValue = false;
    if (const size_t equals = argument.find('=');
        argument.rfind("--", 0) == 0 && equals != std::string::npos) {
        item.name = argument.substr(0, equals);
        item.value = argument.substr(equals + 1);
        hasInlineValue = true;
    }
    if (isFlag(item.name)) {
        if (!hasInlineValue) return true;
        error = "option " + item.name + " takes no value (see --help)";
        return false;
    }
    if (!isValued(item.name)) {
        error = "unknown option '" + argument + "' (see --help)";
        return false;
    }
    if (!hasInlineValue) {
        if (position_ >= arguments_.size()) {
            error = "option " + item.name + " needs a value (see --help)";
            return false;
        }
        item.value = arguments_[position_++];
    }
    return true;
}

// The build defines the project's version for everything that links kantorel_identity.
void printVersion(const char* program) {
    std::printf("%s %d.%d.%d\n", program, KANTOREL_VERSION_MAJOR, KANTOREL_VERSION_MINOR,
                KANTOREL_VERSION_PATCH);
}

bool parseNumber(std::string_view text, double& value) {
    // strtod also reads hexadecimal numbers, infinities and NaNs, none of which a person means
    // by a number here: only digits, a point, signs and an exponent pass to it.
    const size_t start = text.find_first_not_of(" \t\n\v\f\r");
    if (start == std::string_view::npos ||
        text.find_first_not_of("0123456789.eE+-", start) != std::string_view::npos)
        return false;
    // strtod needs a terminated string; the view may be part of a longer one.
    const std::string terminated(text);
    char* end = nullptr;
    errno = 0;
    value = std::strtod(terminated.c_str(), &end);
    if (end != terminated.c_str() + terminated.size() || !std::isfinite(value)) return false;
    // Out of range below is as good as zero; out of range above is infinite, refused above.
    if (errno == ERANGE && std::fabs(value) < 1.0) value = 0.0;
    // -0 is 0 wherever the number goes (a saved state would keep the sign).
    if (value == 0.0) value = 0.0;
    return true;
}

std::string formatNumber(double value) {
    std::string shown = std::to_string(value);
    shown.erase(shown.find_last_not_of('0') + 1);
    if (shown.back() == '.') shown.pop_back();
    return shown;
}

}  // namespace kantorel::tools
