// The tools' one option style and one number reader.
//
// Style: "-h"/"--help" asks for the help text and "--version" for the version line; a flag (a
// switch such as "--keep-latency") stands alone; every other option takes one value, given as the
// next argument or, for long options, after '=' ("--rate=44100"). Anything not starting with '-'
// (and "-" itself) is a positional argument, as is everything after "--".
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kantorel::tools {

struct CommandLineItem {
    enum class Kind { help, version, option, positional };
    Kind kind = Kind::positional;
    std::string name;   // the option as written ("-o", "--rate"); empty for the others
    std::string value;  // the option's value, or the positional argument
};

// Hands out a command line one item at a time, so that a program checks each option's value as
// it comes and the first fault on the line is the one reported.
class OptionReader {
public:
    // arguments exclude the program name; valuedOptions and flags list every option the program
    // takes. A flag's item has an empty value.
    OptionReader(std::vector<std::string> arguments,
                 std::initializer_list<std::string_view> valuedOptions,
                 std::initializer_list<std::string_view> flags = {});

    // The next item. False at the end of the line, and on an unknown option or a missing value,
    // with error set to one line naming it.
    bool next(CommandLineItem& item, std::string& error);

private:
    bool isValued(std::string_view name) const;
    bool isFlag(std::string_view name) const;

    std::vector<std::string> arguments_;
    std::vector<std::string_view> valuedOptions_;
    std::vector<std::string_view> flags_;
    size_t position_ = 0;
    bool afterSeparator_ = false;
};

// The line --version prints: the program's name and the project's version
// ("kantorel-render 1.0.0").
void printVersion(const char* program);

// A finite decimal number and nothing after it ("40", "0.5", "1e3", " 2"; not "2 ", "7O", "0x10",
// "nan", "1e999"). Leading blanks are skipped (strtod's rule, so a quoted " 2" still reads);
// trailing ones are not. A number too small for a double ("1e-310") and "-0" read as 0.
bool parseNumber(std::string_view text, double& value);

// A number as a person writes it: "70", "0.5", "384000" (no trailing zeros, six decimals at most).
std::string formatNumber(double value);

}  // namespace kantorel::tools
