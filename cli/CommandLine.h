#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/** The command line of every Tessivo program, read the way GNU tools read theirs: an option is
    "--name=value" or "--name value", a flag is "--name" alone, and "--" ends the options.
    Whatever is not one of the program's options, a value of the wrong kind, or a stray argument
    is refused, so that a mistyped command stops with a reason instead of running with defaults.
*/
class CommandLine
{
public:
    enum class Kind
    {
        flag,   // no value
        text,
        number,   // a decimal number
        integer
    };

    struct Option
    {
        std::string name;   // with its dashes: "--port"
        Kind kind = Kind::text;
        bool repeatable = false;   // may come more than once; texts() has every value
    };

    /** maxPositionals: how many plain arguments (a command, a file) the program takes. */
    explicit CommandLine (std::vector<Option> options, int maxPositionals = 0);

    /** Reads the arguments after the program's name; an empty text, or why they are refused. */
    std::string parse (int argc, const char* const* argv);
    std::string parse (const std::vector<std::string>& arguments);

    bool has (std::string_view name) const;
    std::string text (std::string_view name, const std::string& fallback = {}) const;
    double number (std::string_view name, double fallback = 0.0) const;
    long long integer (std::string_view name, long long fallback = 0) const;

    /** Every value of an option, in the order given (one at most unless it is repeatable). */
    std::vector<std::string> texts (std::string_view name) const;

    const std::vector<std::string>& positionals() const noexcept { return plain; }

private:
    const Option* find (std::string_view name) const;
    static bool isValid (Kind, const std::string& value);

    std::vector<Option> options;
    int maxPositionals;
    std::map<std::string, std::vector<std::string>, std::less<>> values;
    std::vector<std::string> plain;
};
