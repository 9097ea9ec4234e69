#pragma once

/** How the player holds its buffer, as whoever embeds it chooses. */
struct PlayerSettings
{
    double fixedTargetMs = 0.0;     // 0: adapt to the jitter
    double jitterShare = 0.999;     // share of packets the adaptive target must catch
};
