#pragma once

#include "AudioFeed.h"
#include "AudioPacketizer.h"
#include "AudioTap.h"
#include "LinkState.h"
#include "PacketPacer.h"
#include "protocol/Protocol.h"
#include "RequestBudget.h"
#include "StreamDiagnostics.h"

#include "pairing/AdvertisedAddress.h"
#include "pairing/PairingCredentials.h"

#include <atomic>

/** The plug-in's side of the conversation with one phone.

    Owns the UDP socket and the network thread, answers the phone's datagrams, times out a silent
    phone, and drains the captured audio into packets for the paired phone. The byte layouts and
    the checks are Protocol's; the state moves are LinkState's; the packets' numbering and layout
    are AudioPacketizer's, the diagnostic line StreamDiagnostics'; this class moves the state and
    writes the bytes. While a phone streams, a packet leaves as soon as the host block that
    completes it is in the ring: PacketPacer tells when that will be, SocketWaiter waits for it.

    Threads: the network thread runs everything below "network thread" and alone touches the
    phone's address, the negotiated layout and the counters. The message thread calls
    setStreaming and reads the state; the audio thread reads isStreamingEnabled. The link state
    is one atomic word changed only by compare-and-exchange, so those threads never overwrite
    each other's decisions.
*/
class SocketWaiter;

class PhoneSession
{
public:
    PhoneSession (AudioFeed&, AdvertisedAddress&, const PairingCredentials::Credentials&);
    ~PhoneSession();

    //==============================================================================
    /** Binds the socket on all IPv4 interfaces, without sharing the port with anyone. Port 0
        takes any free port (tests). False when the port is taken.
    */
    bool open (int port);

    /** Starts the network thread. Without the socket (another instance holds the port) it runs
        for the tap alone: it reads the ring for browsers, and the phone's side stays as a failed
        bind leaves it (waiting, no datagram sent or read).
    */
    void start();

    /** Stops the thread (waiting up to 2000 ms), then shuts the socket down. */
    void close();

    bool isOpen() const noexcept { return socketBound; }
    int getLocalPort() const { return socketBound ? socket.getBoundPort() : -1; }
    bool isRunning() const;

    //==============================================================================
    // Any thread.
    ConnectionState getConnectionState() const noexcept { return link.load().connectionState; }
    bool isStreamingEnabled() const noexcept { return link.load().streamingEnabled; }

    /** Start or Stop from the window. */
    void setStreaming (bool enable);

    /** The paired phone chose its quality (its ConfigRequest was accepted), and which. */
    bool hasPhoneConfigured() const noexcept { return packetizer.isConfigured(); }
    QualityMode getQualityMode() const noexcept { return packetizer.getQuality(); }

    /** Where the mix goes besides the phone (browsers): set before start, lives longer. */
    void setAudioTap (AudioTap* tapToFeed) noexcept { tap = tapToFeed; }

    /** Audio thread: whether the mix goes into the ring, for the phone or for the tap. */
    bool isCapturing() const noexcept { return isStreamingEnabled() || tapWanted.load(); }

    //==============================================================================
    // Network thread. Public so that a test can drive a session step by step.

    /** One datagram from a sender, handled by the protocol's rules. Requests that make the
        plug-in judge a code or answer a device other than the paired phone come out of a budget
        (RequestBudget); beyond it they are dropped unanswered, except Hellos, which wait for
        their sender's turn and are answered when it comes. Returns false when a Hello was
        refused (the loop then skips its pause).
    */
    bool handleDatagram (const uint8_t* data, int size, const juce::String& sender, int senderPort, double nowMs);

    /** Falls back from streaming when the paired phone has been silent too long. */
    void checkSilence (double nowMs);

    /** Sends every whole packet the ring holds to the paired phone, handing the same frames to
        the tap when it wants them.
    */
    void drainAudio (double nowMs);

    /** Hands everything in the ring to the tap alone: no phone is streaming. */
    void drainForTap (double nowMs);

private:
    class NetworkThread;

    /** Applies an event to the link state atomically; gives the state it replaced. */
    template <typename Event>
    LinkState updateLink (Event&& event)
    {
        auto before = link.load();

        while (! link.compare_exchange_weak (before, event (before)))
        {
        }

        return before;
    }

    void runCycle (const juce::Thread&, SocketWaiter&);
    void runCycleForTapAlone();
    void waitForNextPacket (const juce::Thread&, SocketWaiter&);
    int getPacketFrames() const noexcept;
    void wake();
    bool receivePending (const juce::Thread&, double nowMs, int firstWaitMs);
    bool receiveOne (double nowMs);

    void handleInfoRequest (const juce::String& sender, int senderPort, double nowMs);
    bool handleHello (const uint8_t* data, int size, const juce::String& sender, int senderPort, double nowMs);
    bool judgeHello (const RequestBudget::Hello&, double nowMs);
    void handleStartStream (const juce::String& sender, int senderPort, double nowMs);
    void handleDisconnect (const juce::String& sender, int senderPort, double nowMs);
    void handlePing (const juce::String& sender, int senderPort, double nowMs);
    void handleConfigRequest (const uint8_t* data, int size, const juce::String& sender, int senderPort, double nowMs);
    void sendConfigReply (const juce::String& address, int port, uint32_t requestNumber, bool accepted,
                          QualityMode quality, int copies, Protocol::ConfigStatus status, int version);
    bool isPairedPhone (const juce::String& sender, int senderPort) const;

    /** One packet's frames to the paired phone, if there is one. */
    void sendPacket (int frames, int channels);
    void writeDiagnosticLine (double nowMs, int frames, int channels);

    /** The phone starts with fresh audio; while the tap takes the mix as it comes the ring holds
        no backlog, and is left alone so that the tap's stream goes on unbroken.
    */
    void discardForPhone();
    bool updateTap (double nowMs);

    template <typename ByteContainer>
    void send (const juce::String& address, int port, const ByteContainer& bytes)
    {
        // A lost answer is recovered by the phone's own repetition.
        socket.write (address, port, bytes.data(), (int) bytes.size());
    }

    //==============================================================================
    AudioFeed& feed;
    AdvertisedAddress& advertisedAddress;
    const PairingCredentials::Credentials& credentials;
    const std::string token;   // as the datagrams carry it

    juce::DatagramSocket socket { true };
    bool socketBound = false;   // set before the thread starts, read-only afterwards
    juce::DatagramSocket waker { false };
    juce::CriticalSection wakeLock;
    juce::WaitableEvent wakeWithoutSocket;   // what the waker is to a thread without the socket
    std::unique_ptr<NetworkThread> networkThread;

    std::atomic<LinkState> link { LinkState {} };
    static_assert (std::atomic<LinkState>::is_always_lock_free, "the audio thread reads the link state");

    juce::String phoneAddress;
    int phonePort = 0;
    double lastPhoneMessageMs = 0.0;
    juce::CriticalSection phoneLock;

    AudioPacketizer packetizer;   // the phone's layout, numbering and packets
    StreamDiagnostics diagnostics;
    PacketPacer pacer;   // when the next packet is due, from the blocks' rhythm

    RequestBudget strangers;   // what is done for senders other than the paired phone
    TokenBucket pairedPhoneInfo { RequestBudget::senderPerSecond, RequestBudget::senderBurst };

    AudioTap* tap = nullptr;
    std::atomic<bool> tapWanted { false };   // written by the network thread, read by the audio thread

    // Reused for every datagram and packet, so the loop does not allocate per message. The
    // buffer is larger than any datagram accepted, so that an oversized one shows as such.
    static constexpr int receiveBufferBytes = 8 * Protocol::maxDatagramBytes;
    uint8_t receiveBuffer[receiveBufferBytes];
    std::vector<float> sampleScratch;

    JUCE_DECLARE_NON_COPYABLE (PhoneSession)
};
