#include "AddressSelection.h"

namespace AddressSelection
{

    int scoreAddress (const juce::String& a)
    {
        if (a.isEmpty() || a == "0.0.0.0" || a == "127.0.0.1" || a.containsChar (':'))
            return -1000;

        if (a.startsWith ("169.254."))
            return -200;

        if (a.startsWith ("192.168.43.") || a.startsWith ("192.168.137.") || a.startsWith ("172.20.10."))
            return 700;

        if (a.startsWith ("192.168."))
            return 600;

        if (a.startsWith ("172."))
        {
            const auto fields = juce::StringArray::fromTokens (a, ".", "");

            if (fields.size() >= 2)
            {
                const auto second = fields[1].getIntValue();

                if (second >= 16 && second <= 31)
                    return 580;
            }
        }

        if (a.startsWith ("10."))
            return 560;

        if (a.startsWith ("100.64."))
            return 420;

        return 100;
    }

    static juce::StringArray splitDotted (const juce::String& text)
    {
        juce::StringArray fields;
        fields.addTokens (text, ".", "");
        return fields;
    }

    bool isSameSubnet (const juce::String& address, const juce::String& hint)
    {
        if (address.isEmpty() || hint.isEmpty())
            return false;

        const auto a = splitDotted (address);
        const auto h = splitDotted (hint);

        return a.size() == 4 && h.size() == 4
            && a[0] == h[0] && a[1] == h[1] && a[2] == h[2];
    }

    Choice choose (const juce::StringArray& candidates,
                   const juce::String& phoneSubnetHint,
                   const std::function<juce::String()>& fallback)
    {
        auto bestScore = -1001;
        juce::String selected;
        juce::StringArray listed;

        for (const auto& text : candidates)
        {
            auto score = scoreAddress (text);

            if (score > -200 && isSameSubnet (text, phoneSubnetHint))
                score += 1000;

            listed.add (text + " score=" + juce::String (score));

            if (score > bestScore)
            {
                bestScore = score;
                selected = text;
            }
        }

        if (candidates.isEmpty() || bestScore < 0 || selected.isEmpty())
            selected = fallback();

        auto line = "Tessivo local IPv4 candidates: " + listed.joinIntoString (", ")
            + " | selected=" + selected;

        if (phoneSubnetHint.isNotEmpty())
            line << " | phoneSubnetHint=" << phoneSubnetHint;

        line << " | hotspot hint: allow DAW/Tessivo through Windows Firewall on Private/Public networks if pairing fails.";

        return { selected, line };
    }

    juce::StringArray getLocalCandidates()
    {
        juce::StringArray texts;

        for (const auto& address : juce::IPAddress::getAllAddresses (false))
            texts.add (address.toString());

        return texts;
    }

    juce::String selectLocalAddress (const juce::String& phoneSubnetHint, const juce::String& previousHost)
    {
        const auto choice = choose (getLocalCandidates(), phoneSubnetHint,
                                    [] { return juce::IPAddress::getLocalAddress (true).toString(); });

        if (choice.selected != previousHost)
            juce::Logger::writeToLog (choice.logLine);

        return choice.selected;
    }

}   // namespace AddressSelection
