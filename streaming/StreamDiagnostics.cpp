#include "StreamDiagnostics.h"

juce::String StreamDiagnostics::takeLine (double nowMs, const Figures& f)
{
    // The rate over the interval the line stands for.
    const auto packetsPerSecond = packetsSinceLine * 1000.0 / intervalMs;

    juce::String line;
    line << "Tessivo stream diag sampleRate=" << juce::String (f.sampleRate, 1)
         << " mode=" << Protocol::qualityName (f.quality)
         << " format=Float32 PCM"
         << " protocol=" << f.protocol
         << " blockSize=" << f.blockSize
         << " packetFrames=" << f.packetFrames
         << " ringFrames=" << f.ringFrames
         << " packetsPerSec=" << juce::String (packetsPerSecond, 1)
         << " sequence=" << juce::String ((juce::uint64) f.nextSequence);

    lastLineMs = nowMs;
    packetsSinceLine = 0;
    return line;
}
