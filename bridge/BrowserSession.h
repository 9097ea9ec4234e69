#pragma once

#include <juce_core/juce_core.h>

#include "streaming/AudioTap.h"

#include "WebBridge.h"
#include "WebMixFramer.h"

#include <atomic>
#include <memory>
#include <mutex>

/** Listening in a phone's browser, no app needed: while browser mode is on, the plug-in serves
    the page and the live mix over HTTP and WebSocket on one TCP port of the advertised address
    (WebAddress::defaultPort, or the next free one when another instance holds it), behind an
    access key that the browser link carries and that comes from the system's secure source.

    Threads: the message thread switches it on and off, follows the advertised address and reads
    what the window shows; a host restoring a project may switch it from another thread, so
    these calls take turns (controlLock). The session's network thread hands it the mix
    (AudioTap), never waiting for anything here; the web side runs on a thread of its own, which
    exists only while browser mode is on and which switching off stops and joins.
*/
class BrowserSession final : public AudioTap
{
public:
    /** Fills a buffer with random bytes from a secure source; false when it could not. */
    using RandomSource = bool (*) (void* buffer, size_t size);

    /** The key is drawn once, here, from the system's secure source unless another is given. */
    explicit BrowserSession (RandomSource keySource = nullptr);
    ~BrowserSession() override;

    static constexpr int portsToTry = 16;   // instances side by side on one computer

    //==============================================================================
    // Message thread.

    /** Serves on address (or stops serving); false, with getProblem saying why, when it can't. */
    bool setEnabled (bool shouldServe, const juce::String& address);
    bool isEnabled() const noexcept { return enabled.load(); }

    /** The advertised address may have moved: serve there instead. */
    void follow (const juce::String& address);

    /** Start and Stop in the window, for browsers: Stop silences them, Start brings the mix back. */
    void setAudioOn (bool on);
    bool isAudioOn() const noexcept { return audioOn.load(); }

    /** The window's Quality and Mode for browsers, from any thread: every listener hears the
        new choice with the next audio (a new stream, which the page restarts on).
    */
    void setQuality (QualityMode q) noexcept { quality = q; }
    QualityMode getQuality() const noexcept { return quality.load(); }
    void setMono (bool on) noexcept { mono = on; }
    bool isMono() const noexcept { return mono.load(); }

    /** "http://address:port/?k=key" while serving, else empty. */
    juce::String getLink() const;
    int getPort() const noexcept { return port.load(); }
    juce::String getProblem() const;

    /** Browsers listening now. */
    int getListenerCount() const;

    /** Audio is flowing to at least one browser. */
    bool isFeeding() const noexcept { return feeding.load(); }

    //==============================================================================
    // Network thread.
    bool isActive() const noexcept override { return active.load(); }
    bool wantsAudio (double nowMs) override;
    void takeAudio (const float* interleaved, int frames, int channels, double sampleRate, double nowMs) override;

    static constexpr double silentAfterMs = 1000.0;   // no mix for that long: the host stopped processing

private:
    bool serveOn (const juce::String& address);
    void stopServing();
    void publishState (const char* state);

    const std::string key;   // empty when the secure source gave nothing: then nothing is served
    std::atomic<bool> enabled { false };
    std::atomic<int> port { 0 };

    // Message thread, or whichever thread the host restores a project on: one at a time.
    mutable std::mutex controlLock;
    juce::String address, problem;

    // The web side; replaced by the message thread only while holding webLock, which the
    // network thread only ever tries, so it never waits.
    std::unique_ptr<WebBridge> bridge;
    std::unique_ptr<WebMixFramer> framer;
    uint32_t nextEpoch = 0;   // where the next framer begins (the switching side only)
    std::mutex webLock;

    std::atomic<bool> active { false }, audioOn { true }, feeding { false }, mono { false };
    std::atomic<QualityMode> quality { QualityMode::Normal };

    // Network thread only.
    bool wasFeeding = false;
    double lastAudioMs = 0.0;
    const char* publishedState = nullptr;

    JUCE_DECLARE_NON_COPYABLE (BrowserSession)
};
