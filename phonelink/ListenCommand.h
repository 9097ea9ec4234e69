#pragma once

#include "PhoneLink.h"
#include "ProgramExit.h"

#include <optional>
#include <vector>

/** What every program that listens to a plug-in reads first: which plug-in (its pairing link,
    or its address and code), the packet layout to ask for, how long to run and whether to keep
    a live line, beside the options the program has of its own.
*/
class ListenCommand
{
public:
    /** defaultProtocol: the layout asked for without --protocol; 0 for a program that has no
        --protocol and always asks for the richer layout.
    */
    ListenCommand (std::vector<CommandLine::Option> ownOptions, int defaultProtocol);

    /** Reads the command line. A problem is said with the usage, and its exit code returned. */
    std::optional<int> read (int argc, char** argv, const ProgramExit&, const char* usage);

    /** The link to the plug-in the command line names. */
    PhoneLink::Options linkOptions() const;

    CommandLine line;
    PairingLink::Target target;
    int protocol = 2;
    QualityMode quality = QualityMode::Normal;
    double seconds = 0.0;   // 0: until interrupted
    bool quiet = false;

private:
    const int defaultProtocol;
};
