#include <gtest/gtest.h>

#include "cli/CommandLine.h"

namespace
{
    using K = CommandLine::Kind;

    CommandLine sample()
    {
        return CommandLine ({ { "--port", K::integer }, { "--seconds", K::number }, { "--wav", K::text }, { "--quiet", K::flag }, { "--connect", K::text, true } },
                            1);
    }

    std::vector<std::string> split (const std::string& line)
    {
        std::vector<std::string> words;
        std::string word;
        bool quoted = false, any = false;

        for (const auto c : line)
        {
            if (c == '\'')
            {
                quoted = ! quoted;
                any = true;
            }
            else if (c == ' ' && ! quoted)
            {
                if (any || ! word.empty())
                    words.push_back (word);

                word.clear();
                any = false;
            }
            else
            {
                word += c;
            }
        }

        if (any || ! word.empty())
            words.push_back (word);

        return words;
    }
}

TEST (CommandLine, ReadsBothFormsAlike)
{
    // What each command line reads as: the options that came, by their values, then the plain
    // arguments. Words are split at spaces; '' quotes a word.
    const struct
    {
        const char* line;
        const char* read;
    } cases[] = {
        { "", "" },
        { "--port=49400", "port=49400" },
        { "--port 49400", "port=49400" },
        { "--seconds 10 --port=5000", "port=5000 seconds=10" },
        { "--seconds=2.5", "seconds=2.5" },
        { "--seconds -1", "seconds=-1" },   // a negative number is a value, not an option
        { "--wav out.wav", "wav=out.wav" },
        { "--wav=out.wav", "wav=out.wav" },
        { "--wav 'my take.wav'", "wav=my take.wav" },
        { "--wav=--odd.wav", "wav=--odd.wav" },   // a value with dashes after "="
        { "--wav=", "wav=" },
        { "--wav=a=b", "wav=a=b" },   // the first "=" ends the name
        { "--quiet", "quiet" },
        { "--port 1 --port 2", "port=2" },   // given twice: the last counts
        { "--connect a --connect=b", "connect=a,b" },
        { "file --quiet", "quiet | file" },
        { "--quiet file", "quiet | file" },
        { "-", " | -" },                  // standard input, by convention
        { "-- --quiet", " | --quiet" },   // after "--", plain arguments
    };

    for (const auto& c : cases)
    {
        auto line = sample();
        ASSERT_EQ (line.parse (split (c.line)), "") << c.line;

        std::string read;

        for (const auto* name : { "--connect", "--port", "--quiet", "--seconds", "--wav" })
        {
            if (! line.has (name))
                continue;

            read += (read.empty() ? "" : " ") + std::string (name + 2);

            if (std::string (name) != "--quiet")
            {
                std::string joined;

                for (const auto& v : line.texts (name))
                    joined += (joined.empty() ? "" : ",") + v;

                read += "=" + joined;
            }
        }

        for (const auto& p : line.positionals())
            read += " | " + p;

        EXPECT_EQ (read, c.read) << c.line;
    }
}

TEST (CommandLine, ValuesAreReadAsTheirKind)
{
    auto line = sample();
    ASSERT_EQ (line.parse (split ("--port 49400 --seconds 0.25")), "");
    EXPECT_EQ (line.integer ("--port"), 49400);
    EXPECT_EQ (line.number ("--seconds"), 0.25);
    EXPECT_EQ (line.text ("--wav", "fallback"), "fallback");
    EXPECT_EQ (line.integer ("--missing", 7), 7);
    EXPECT_FALSE (line.has ("--quiet"));
}

TEST (CommandLine, RefusesWhatItCannotRead)
{
    const struct
    {
        const char* line;
        const char* reason;
    } cases[] = {
        { "--bogus", "unknown option --bogus" },
        { "--bogus=1", "unknown option --bogus" },
        { "-p 5000", "unknown option -p" },
        { "--Port=5000", "unknown option --Port" },
        { "--quiet=yes", "--quiet takes no value" },
        { "--port", "--port needs a value" },
        { "--wav --quiet", "--wav needs a value" },
        { "--port five", "--port needs a whole number, not \"five\"" },
        { "--port=5000x", "--port needs a whole number, not \"5000x\"" },
        { "--port=1.5", "--port needs a whole number, not \"1.5\"" },
        { "--port=", "--port needs a whole number, not \"\"" },
        { "--port=99999999999999999999", "--port needs a whole number, not \"99999999999999999999\"" },
        { "--seconds=ten", "--seconds needs a number, not \"ten\"" },
        { "--seconds=inf", "--seconds needs a number, not \"inf\"" },
        { "--seconds=nan", "--seconds needs a number, not \"nan\"" },
        { "--seconds=' 5'", "--seconds needs a number, not \" 5\"" },
        { "a b", "unexpected argument \"b\"" },
        { "a -- b", "unexpected argument \"b\"" },
    };

    for (const auto& c : cases)
    {
        auto line = sample();
        EXPECT_EQ (line.parse (split (c.line)), c.reason) << c.line;
    }

    // A program that takes no plain argument refuses the first.
    CommandLine none ({ { "--port", K::integer } });
    EXPECT_EQ (none.parse (split ("--port 1 2")), "unexpected argument \"2\"");
}

TEST (CommandLine, AParseStartsAfresh)
{
    auto line = sample();
    ASSERT_EQ (line.parse (split ("--quiet --port=1 file")), "");
    ASSERT_EQ (line.parse (split ("--seconds=2")), "");
    EXPECT_FALSE (line.has ("--quiet"));
    EXPECT_FALSE (line.has ("--port"));
    EXPECT_TRUE (line.positionals().empty());
}
