#include "CommandLine.h"

#include <cerrno>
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

    if (value.empty())
        return false;

    char* end = nullptr;
    errno = 0;

    if (kind == Kind::number)
        std::strtod (value.c_str(), &end);
    else
        std::strtoll (value.c_str(), &end, 10);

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

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (argument.size() < 3 || argument.compare (0, 2, "--") != 0)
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
            if (i + 1 >= arguments.size())
                return name + " needs a value";

            value = arguments[++i];
        }

        if (! isValid (option->kind, value))
            return name + " needs " + (option->kind == Kind::integer ? "a whole number" : "a number") + ", not \"" + value + "\"";

        values[name] = value;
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
    return it != values.end() ? it->second : fallback;
}

double CommandLine::number (std::string_view name, double fallback) const
{
    const auto it = values.find (name);
    return it != values.end() ? std::strtod (it->second.c_str(), nullptr) : fallback;
}

long long CommandLine::integer (std::string_view name, long long fallback) const
{
    const auto it = values.find (name);
    return it != values.end() ? std::strtoll (it->second.c_str(), nullptr, 10) : fallback;
}
