#include "CommandLine.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

CommandLine::CommandLine (std::vector<Option> o, int positionals)
    : options (std::move (o)), maxPositionals (positionals)
{
}

const CommandLine::Option* CommandLine::find (std::string_view name) const
{
    for (const auto& o : options)
        if (o.name == name)
            return &o;

    return nullptr;
}

bool CommandLine::isValid (Kind kind, const std::string& value)
{
    if (kind == Kind::flag || kind == Kind::text)
        return true;

    // strtod and strtoll skip leading blanks, and strtod reads "inf" and "nan": none is a value here.
    if (value.empty() || std::isspace ((unsigned char) value.front()))
        return false;

    char* end = nullptr;
    errno = 0;

    if (kind == Kind::number)
    {
        const auto number = std::strtod (value.c_str(), &end);

        if (! std::isfinite (number))
            return false;
    }
    else
    {
        std::strtoll (value.c_str(), &end, 10);
    }

    return errno == 0 && end == value.c_str() + value.size();
}

std::string CommandLine::parse (int argc, const char* const* argv)
{
    std::vector<std::string> arguments;

    for (int i = 1; i < argc; ++i)
        arguments.emplace_back (argv[i]);

    return parse (arguments);
}

std::string CommandLine::parse (const std::vector<std::string>& arguments)
{
    values.clear();
    plain.clear();
    bool optionsEnded = false;

    const auto isOption = [] (const std::string& a) { return a.size() > 1 && a.front() == '-'; };

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (! optionsEnded && argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        if (optionsEnded || ! isOption (argument))
        {
            if ((int) plain.size() >= maxPositionals)
                return "unexpected argument \"" + argument + "\"";

            plain.push_back (argument);
            continue;
        }

        const auto equals = argument.find ('=');
        const auto name = argument.substr (0, equals);
        const auto* option = find (name);

        if (option == nullptr)
            return "unknown option " + name;

        std::string value;

        if (option->kind == Kind::flag)
        {
            if (equals != std::string::npos)
                return name + " takes no value";
        }
        else if (equals != std::string::npos)
        {
            value = argument.substr (equals + 1);
        }
        else
        {
            // The next option is not this one's value: "--wav --quiet" misses the file's name.
            // A value that begins with dashes is still given as "--name=value".
            if (i + 1 >= arguments.size() || arguments[i + 1].compare (0, 2, "--") == 0)
                return name + " needs a value";

            value = arguments[++i];
        }

        if (! isValid (option->kind, value))
            return name + " needs " + (option->kind == Kind::integer ? "a whole number" : "a number") + ", not \"" + value + "\"";

        auto& given = values[name];

        if (! option->repeatable)
            given.clear();   // given twice, the last one counts

        given.push_back (value);
    }

    return {};
}

bool CommandLine::has (std::string_view name) const
{
    return values.find (name) != values.end();
}

std::string CommandLine::text (std::string_view name, const std::string& fallback) const
{
    const auto it = values.find (name);
    return it != values.end() ? it->second.back() : fallback;
}

double CommandLine::number (std::string_view name, double fallback) const
{
    const auto it = values.find (name);
    return it != values.end() ? std::strtod (it->second.back().c_str(), nullptr) : fallback;
}

long long CommandLine::integer (std::string_view name, long long fallback) const
{
    const auto it = values.find (name);
    return it != values.end() ? std::strtoll (it->second.back().c_str(), nullptr, 10) : fallback;
}

std::vector<std::string> CommandLine::texts (std::string_view name) const
{
    const auto it = values.find (name);
    return it != values.end() ? it->second : std::vector<std::string>();
}
