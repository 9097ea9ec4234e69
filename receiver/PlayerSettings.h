#pragma once

/** How the player holds its buffer, as whoever embeds it chooses. */
struct PlayerSettings
{
    double fixedTargetMs = 0.0;   // 0: adapt to the jitter
    double jitterShare = 0.999;   // share of packets the adaptive target must catch
    // The same for a stream of the redundant layout whose packets carry at least this many copies:
    // a packet is then missing only when three in a row were, far rarer than the share leaves.
    double redundantJitterShare = 0.9999;
    int copiesForRedundantShare = 2;
};
