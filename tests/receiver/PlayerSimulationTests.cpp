// The whole player (network side, engine, resampler, concealment) against a simulated sender,
// network and device, in simulated time: every figure here is exact and repeatable.

#include <gtest/gtest.h>

#include "SimulatedLink.h"
#include "tools/probe/RampAnalyzer.h"

#include <cstdio>

TEST (PlayerSimulation, Debug)
{
    SimulatedLink::Options o;
    o.driftPpm = 200;
    o.network.delayMs = 5; o.network.jitterMs = 4; o.network.lossPercent = 1; o.network.reorderPercent = 0.5; o.network.seed = 7;
    SimulatedLink link (o);

    for (int s = 0; s < 30; ++s)
    {
        link.run (1.0);
        const auto& st = link.player.getStats();
        std::printf ("%d buf %.2f tgt %.2f drift %.1f conc %lld und %lld late %lld skips %lld\n", s, st.bufferMs.load(), st.targetMs.load(),
                     st.driftPpm.load(), st.concealedPackets.load(), st.underruns.load(), st.latePackets.load(), st.skips.load());
    }
}
