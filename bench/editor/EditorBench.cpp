// What one frame of the window costs: a full paint at 520 x 420 from the cached pictures and from
// scratch, what a tick repaints while streaming (the meter's bars), one timer tick, and the QR
// symbol's re-render when the pairing link changes. Each figure is also given as a share of the
// 33 ms between two repaints ("frame_%").
//
// The streaming case pairs a phone over loopback with a processor on a port of its own.

#include <benchmark/benchmark.h>

#include "editor/EditorLayout.h"
#include "editor/PairingCard.h"
#include "editor/TessivoEditor.h"
#include "testkit/PrivateSettingsFolder.h"
#include "phonelink/PhoneClient.h"

#include <chrono>

namespace
{
    constexpr double frameMs = 1000.0 / 30.0;

    /** Nothing listens there, so an update check could not leave the machine. */
    constexpr auto closedWebsite = "http://127.0.0.1:9";

    /** Times the body per iteration and reports it as a share of one frame. */
    template <typename Body>
    void measureAgainstFrame (benchmark::State& state, Body&& body)
    {
        const auto start = std::chrono::steady_clock::now();

        for (auto _ : state)
            body();

        const auto elapsedMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        state.counters["frame_%"] = 100.0 * elapsedMs / (double) state.iterations() / frameMs;
    }

    /** One processor and editor for all cases; streaming when asked, through a real phone. */
    struct Window
    {
        PrivateSettingsFolder settings;     // the update checker never touches the user's own
        TessivoProcessor processor { 0 };   // a port of its own
        TessivoEditor editor { processor, closedWebsite };
        PhoneClient phone { "127.0.0.1" };

        bool reachStreaming()
        {
            if (processor.getConnectionState() == ConnectionState::Streaming)
                return true;

            phone.setTarget ("127.0.0.1", processor.getUdpPort());

            if (! processor.isSocketBound() || phone.hello (processor.getSessionId(), processor.getToken().toStdString(), 2000) != std::optional<bool> (true))
                return false;

            phone.startStream();

            for (int i = 0; i < 2000 && processor.getConnectionState() != ConnectionState::Streaming; ++i)
                juce::Thread::sleep (1);

            return processor.getConnectionState() == ConnectionState::Streaming;
        }

        void stopStreaming()
        {
            if (processor.getConnectionState() == ConnectionState::Streaming)
                processor.setStreaming (false);
        }
    };

    Window& window()
    {
        static Window w;
        return w;
    }

    enum class Paint
    {
        wholeWindow,
        wholeWindowFromScratch,
        editorOnly,
        meterBars
    };

    void paintWindow (benchmark::State& state, bool streaming, Paint what)
    {
        auto& w = window();

        if (streaming && ! w.reachStreaming())
        {
            state.SkipWithError ("no phone could pair");
            return;
        }

        if (! streaming)
            w.stopStreaming();

        w.editor.timerCallback();
        w.editor.setDrawingFromCache (what != Paint::wholeWindowFromScratch);

        juce::Image image (juce::Image::ARGB, 520, 420, true);
        juce::Graphics g (image);

        // What a tick repaints while streaming, clipped as the window's peer clips it.
        if (what == Paint::meterBars)
            g.reduceClipRegion (EditorLayout::meterBarsArea (EditorLayout::meterPanel ({ 20, 340, 120, 40 }, 520)));

        // The pictures are drawn at the first paint, as when the window opens.
        w.editor.paintEntireComponent (g, false);

        measureAgainstFrame (state, [&] {
            if (what == Paint::editorOnly)
                w.editor.paint (g);
            else
                w.editor.paintEntireComponent (g, false);

            benchmark::ClobberMemory();
        });

        w.editor.setDrawingFromCache (true);
    }

    void BM_FullPaint_Idle (benchmark::State& state) { paintWindow (state, false, Paint::wholeWindow); }
    void BM_FullPaint_Streaming (benchmark::State& state) { paintWindow (state, true, Paint::wholeWindow); }
    void BM_FullPaintFromScratch_Streaming (benchmark::State& state) { paintWindow (state, true, Paint::wholeWindowFromScratch); }
    void BM_EditorPaintOnly_Streaming (benchmark::State& state) { paintWindow (state, true, Paint::editorOnly); }
    void BM_MeterRepaint_Streaming (benchmark::State& state) { paintWindow (state, true, Paint::meterBars); }

    void BM_TimerTick (benchmark::State& state)
    {
        auto& w = window();
        measureAgainstFrame (state, [&] { w.editor.timerCallback(); });
    }

    /** updateQrCode as every tick runs it: the link is unchanged, so only the comparison. */
    void BM_UpdateQrCode_Unchanged (benchmark::State& state)
    {
        auto& w = window();
        measureAgainstFrame (state, [&] { w.editor.updateQrCode(); });
    }

    /** updateQrCode when the link has changed: encode at level M and render the symbol. The
        processor's link only changes with the network, so the card is fed two links in turn.
    */
    void BM_UpdateQrCode_LinkChanged (benchmark::State& state)
    {
        const juce::String links[] {
            "tessivo://pair?v=1&host=192.168.1.20&port=49320&session=65534&token=0a1b2c3d",
            "tessivo://pair?v=1&host=192.168.1.21&port=49320&session=65534&token=0a1b2c3d",
        };

        PairingCard card;
        size_t next = 0;

        measureAgainstFrame (state, [&] {
            benchmark::DoNotOptimize (card.update (links[next]));
            next ^= 1;
        });

        state.counters["qr_px"] = card.getQrImage().getWidth();
    }
}

BENCHMARK (BM_FullPaint_Idle)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_FullPaint_Streaming)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_FullPaintFromScratch_Streaming)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_MeterRepaint_Streaming)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorPaintOnly_Streaming)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_TimerTick)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_UpdateQrCode_Unchanged)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_UpdateQrCode_LinkChanged)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI libraryInitialiser;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
