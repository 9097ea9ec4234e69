#include "StatsLog.h"

std::string StatsLog::open (const std::string& path)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
    file.deleteFile();
    out = file.createOutputStream();

    if (out == nullptr || out->failedToOpen())
    {
        out.reset();
        return "cannot write " + file.getFullPathName().toStdString();
    }

    return {};
}

void StatsLog::write (double sinceStartMs, const PlaybackStats& p)
{
    if (out == nullptr || sinceStartMs - lastMs < statsLogMs)
        return;

    lastMs = sinceStartMs;
    *out << juce::String (sinceStartMs / 1000.0, 3) << " buffer_ms=" << juce::String (p.bufferMs.load(), 3)
         << " target_ms=" << juce::String (p.targetMs.load(), 3) << " drift_ppm=" << juce::String (p.driftPpm.load(), 1)
         << " concealed=" << p.concealedPackets.load() << " underruns=" << p.underruns.load()
         << " late=" << p.latePackets.load() << " skips=" << p.skips.load()
         << " device_stalls=" << p.deviceStalls.load() << " playing=" << (p.playing.load() ? 1 : 0) << "\n";
}
