#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "AudioRing.h"
#include "streaming/Protocol.h"

#include <atomic>

/** The phone link as the editor sees it. */
enum class ConnectionState : int
{
    Waiting   = 0,   // no phone
    Ready     = 1,   // phone paired, not streaming
    Streaming = 2    // audio packets flowing
};

/** The stream quality, which only the phone chooses. */
enum class QualityMode : int
{
    Low      = 0,
    Normal   = 1,
    Lossless = 2
};

//==============================================================================
/** One plug-in instance: passes the audio through, and owns the socket, the network thread,
    the pairing credentials and the ring that carries the mix to the phone.
*/
class TessivoProcessor final : public juce::AudioProcessor
{
public:
    static constexpr int udpPort = 49320;

    TessivoProcessor();
    ~TessivoProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void*, int) override;

    bool isBusesLayoutSupported (const BusesLayout&) const override;

    //==============================================================================
    // For the editor (message thread).
    int getConnectionState() const noexcept;
    juce::String getAdvertisedHost() const;
    juce::String getToken() const;
    juce::String getPairingLink();
    void setStreaming (bool enable);

    // Read-only views, for diagnostics and tests.
    uint16_t getSessionId() const noexcept          { return sessionId.load(); }
    bool isStreamingEnabled() const noexcept        { return streamingEnabled.load(); }
    int getNumChannelsSeen() const noexcept         { return numChannels.load(); }
    uint64_t getSamplesProcessed() const noexcept   { return samplesProcessed.load(); }
    double getStreamSampleRate() const noexcept     { return sampleRate.load(); }
    int getHostBlockSize() const noexcept           { return blockSize.load(); }
    bool isSocketBound() const noexcept             { return socketBound; }
    bool isNetworkThreadRunning() const             { return networkThread.isThreadRunning(); }

private:
    void refreshAdvertisedHost();

    //==============================================================================
    /** Serves the phone: answers its datagrams, times out a silent phone and drains the ring
        into audio packets. Thin: byte layouts and checks live in Protocol.
    */
    class NetworkThread final : public juce::Thread
    {
    public:
        explicit NetworkThread (TessivoProcessor& ownerToUse);
        ~NetworkThread() override;

        void run() override;

    private:
        enum class CycleEnd { pause, noPause };

        bool receivePending (double now);
        bool receiveOne (double now);
        void handleInfoRequest (const juce::String& sender, int senderPort);
        bool handleHello (const uint8_t* data, int size, const juce::String& sender, int senderPort, double now);
        void handleStartStream (const juce::String& sender, int senderPort, double now);
        void handleDisconnect (const juce::String& sender, int senderPort, double now);
        void handlePing (const juce::String& sender, int senderPort, double now);
        void handleConfigRequest (const uint8_t* data, int size, const juce::String& sender, int senderPort);
        void sendConfigReply (const juce::String& address, int port, uint32_t requestNumber, bool accepted,
                              int quality, uint8_t reserved, Protocol::ConfigStatus status);
        bool isPairedPhone (const juce::String& sender, int senderPort) const;
        void checkSilence (double now);
        CycleEnd drainAudio (double now);
        void writeDiagnosticLine (int quality, int frames, int channels);
        template <typename ByteContainer>
        void send (const juce::String& address, int port, const ByteContainer& bytes)
        {
            // A lost answer is recovered by the phone's own repetition.
            owner.socket.write (address, port, bytes.data(), (int) bytes.size());
        }

        TessivoProcessor& owner;

        // Reused for every datagram and packet, so the loop does not allocate per message.
        uint8_t receiveBuffer[2048];
        std::vector<float> sampleScratch;
        Protocol::Bytes packetScratch;

        JUCE_DECLARE_NON_COPYABLE (NetworkThread)
    };

    //==============================================================================
    juce::DatagramSocket socket { true };
    NetworkThread networkThread { *this };

    std::atomic<int> connectionState { (int) ConnectionState::Waiting };
    std::atomic<bool> streamingEnabled { false };

    juce::String phoneAddress;
    int phonePort = 0;
    double lastPhoneMessageMs = 0.0;
    juce::CriticalSection phoneLock;

    juce::String advertisedHost;
    juce::String phoneSubnetHint;
    juce::CriticalSection pairingLock;
    double lastHostRefreshMs = 0.0;

    bool socketBound = false;
    juce::String token;

    AudioRing ring;

    std::atomic<uint32_t> packetSequence { 0 };
    std::atomic<uint16_t> sessionId { 0 };
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<int> numChannels { 2 };
    std::atomic<int> blockSize { 0 };
    std::atomic<uint64_t> samplesProcessed { 0 };
    std::atomic<int> qualityMode { (int) QualityMode::Normal };
    std::atomic<bool> protocolV2 { false };

    int packetsSinceLog = 0;
    double lastDiagLogMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessivoProcessor)
};
