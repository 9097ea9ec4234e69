#include "plugin/TessivoProcessor.h"

using Protocol::MessageType;

namespace
{
    constexpr int pollMs = 1;
    constexpr int maxDatagramsPerCycle = 256;
    constexpr double silenceTimeoutMs = 5000.0;
    constexpr double diagnosticIntervalMs = 2000.0;
    constexpr int maxPacketsPerCycle = 4;
    constexpr int shortPauseMs = 2;
    constexpr int longPauseMs = 5;

    const char* qualityName (int quality)
    {
        switch (quality)
        {
            case (int) QualityMode::Low:      return "Low";
            case (int) QualityMode::Lossless: return "Lossless";
            default:                          return "Normal";
        }
    }
}

TessivoProcessor::NetworkThread::NetworkThread (TessivoProcessor& ownerToUse)
    : juce::Thread ("TessivoNetworkThread"), owner (ownerToUse)
{
}

TessivoProcessor::NetworkThread::~NetworkThread()
{
    stopThread (2000);
}

void TessivoProcessor::NetworkThread::run()
{
    while (! threadShouldExit())
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();

        checkSilence (now);

        // Everything that is waiting is read, so that a flood of junk can't crowd the phone's
        // keep-alive out of the socket's buffer; a refused Hello means no pause afterwards, but
        // the audio still gets its turn, so wrong codes can't stall the stream either.
        const auto refusedHello = receivePending (now);

        const auto streaming = owner.streamingEnabled.load()
                            && owner.connectionState.load() == (int) ConnectionState::Streaming;

        if (! streaming)
        {
            if (! refusedHello)
                juce::Thread::sleep (longPauseMs);

            continue;
        }

        if (drainAudio (now) == CycleEnd::pause && ! refusedHello)
            juce::Thread::sleep (shortPauseMs);
    }
}

//==============================================================================
void TessivoProcessor::NetworkThread::checkSilence (double now)
{
    if (owner.connectionState.load() != (int) ConnectionState::Streaming)
        return;

    const juce::ScopedLock sl (owner.phoneLock);

    if (owner.phoneAddress.isNotEmpty() && owner.phonePort > 0
        && now - owner.lastPhoneMessageMs > silenceTimeoutMs)
    {
        owner.connectionState.store ((int) ConnectionState::Ready);
        owner.streamingEnabled.store (false);
        owner.ring.discardAll();
    }
}

bool TessivoProcessor::NetworkThread::receivePending (double now)
{
    bool refusedHello = false;

    for (int i = 0; i < maxDatagramsPerCycle && ! threadShouldExit(); ++i)
    {
        // The first look waits for up to a millisecond; the others only take what is there.
        const auto ready = owner.socket.waitUntilReady (true, i == 0 ? pollMs : 0);

        if (ready == 0 || (ready < 0 && i > 0))
            break;

        // An error is treated like a ready socket: the read that follows simply finds nothing.
        if (! receiveOne (now))
            refusedHello = true;
    }

    return refusedHello;
}

bool TessivoProcessor::NetworkThread::receiveOne (double now)
{
    juce::String sender;
    int senderPort = 0;

    // Read into a buffer larger than any datagram we accept, so that an oversized one shows up
    // as such and is dropped unread.
    const auto size = owner.socket.read (receiveBuffer, (int) sizeof (receiveBuffer), false, sender, senderPort);
    const auto type = Protocol::classifyIncoming (receiveBuffer, size);

    if (! type.has_value())
        return true;

    switch (*type)
    {
        case MessageType::InfoRequest:   handleInfoRequest (sender, senderPort); break;
        case MessageType::Hello:         return handleHello (receiveBuffer, size, sender, senderPort, now);
        case MessageType::StartStream:   handleStartStream (sender, senderPort, now); break;
        case MessageType::Ping:          handlePing (sender, senderPort, now); break;
        case MessageType::Disconnect:    handleDisconnect (sender, senderPort, now); break;
        case MessageType::ConfigRequest: handleConfigRequest (receiveBuffer, size, sender, senderPort); break;
        case MessageType::HelloReply:
        case MessageType::Audio:
        case MessageType::PingReply:
        case MessageType::InfoReply:
        case MessageType::ConfigReply:
        default: break;
    }

    return true;
}

bool TessivoProcessor::NetworkThread::isPairedPhone (const juce::String& sender, int senderPort) const
{
    return owner.phoneAddress.isNotEmpty() && sender == owner.phoneAddress && senderPort == owner.phonePort;
}

//==============================================================================
void TessivoProcessor::NetworkThread::handleInfoRequest (const juce::String& sender, int senderPort)
{
    juce::String host;

    {
        const juce::ScopedLock sl (owner.pairingLock);
        owner.phoneSubnetHint = sender;
        host = owner.advertisedHost;
    }

    bool paired;

    {
        const juce::ScopedLock sl (owner.phoneLock);
        paired = isPairedPhone (sender, senderPort);
    }

    // The pairing code goes only to the phone that already proved it knows it.
    const auto reply = Protocol::makeInfoReply (host, owner.sessionId.load(),
                                                paired ? owner.token : juce::String(),
                                                owner.connectionState.load(),
                                                juce::Time::currentTimeMillis(),
                                                juce::SystemStats::getComputerName());
    send (sender, senderPort, reply);
}

bool TessivoProcessor::NetworkThread::handleHello (const uint8_t* data, int size, const juce::String& sender,
                                                   int senderPort, double now)
{
    const auto hello = Protocol::parseHello (data, size);
    const auto accepted = hello.has_value() && Protocol::isHelloAccepted (*hello, owner.sessionId.load(), owner.token);

    if (! accepted)
    {
        send (sender, senderPort, Protocol::makeHelloReply (false));
        return false;
    }

    const juce::ScopedLock sl (owner.phoneLock);
    owner.phoneAddress = sender;
    owner.phonePort = senderPort;
    owner.lastPhoneMessageMs = now;
    owner.connectionState.store ((int) ConnectionState::Ready);
    owner.protocolV2.store (false);
    owner.qualityMode.store ((int) QualityMode::Normal);
    send (sender, senderPort, Protocol::makeHelloReply (true));
    return true;
}

void TessivoProcessor::NetworkThread::handleStartStream (const juce::String& sender, int senderPort, double now)
{
    const juce::ScopedLock sl (owner.phoneLock);

    if (! isPairedPhone (sender, senderPort))
        return;

    owner.lastPhoneMessageMs = now;

    // A stream that is already filling the ring keeps its backlog.
    if (! owner.streamingEnabled.load())
        owner.ring.discardAll();

    owner.connectionState.store ((int) ConnectionState::Streaming);
    owner.streamingEnabled.store (true);
}

void TessivoProcessor::NetworkThread::handleDisconnect (const juce::String& sender, int senderPort, double now)
{
    const juce::ScopedLock sl (owner.phoneLock);

    if (! isPairedPhone (sender, senderPort))
        return;

    owner.lastPhoneMessageMs = now;
    owner.connectionState.store ((int) ConnectionState::Waiting);
    owner.streamingEnabled.store (false);
    owner.phoneAddress = {};
    owner.phonePort = 0;
    owner.protocolV2.store (false);
    owner.ring.discardAll();
}

void TessivoProcessor::NetworkThread::handlePing (const juce::String& sender, int senderPort, double now)
{
    {
        const juce::ScopedLock sl (owner.phoneLock);

        if (! isPairedPhone (sender, senderPort))
            return;

        owner.lastPhoneMessageMs = now;
    }

    send (sender, senderPort, Protocol::makePingReply (owner.sessionId.load(), owner.connectionState.load()));
}

void TessivoProcessor::NetworkThread::handleConfigRequest (const uint8_t* data, int size,
                                                           const juce::String& sender, int senderPort)
{
    const auto request = Protocol::parseConfigRequest (data, size);

    if (! request.has_value())
        return;

    auto quality = owner.qualityMode.load();
    Protocol::ConfigStatus status;

    {
        const juce::ScopedLock sl (owner.phoneLock);

        status = Protocol::judgeConfigRequest (*request, isPairedPhone (sender, senderPort),
                                               owner.sessionId.load(), owner.token);

        if (status == Protocol::ConfigStatus::Accepted)
        {
            const auto previous = owner.qualityMode.exchange ((int) request->quality);
            owner.protocolV2.store (true);
            owner.lastPhoneMessageMs = juce::Time::getMillisecondCounterHiRes();
            quality = request->quality;

            if (quality != previous)
            {
                owner.ring.discardAll();
                owner.packetSequence.store (0);
            }
        }
    }

    sendConfigReply (sender, senderPort, request->requestNumber,
                     status == Protocol::ConfigStatus::Accepted, quality, 0, status);
}

void TessivoProcessor::NetworkThread::sendConfigReply (const juce::String& address, int port, uint32_t requestNumber,
                                                       bool accepted, int quality, uint8_t reserved,
                                                       Protocol::ConfigStatus status)
{
    if (address.isEmpty() || port <= 0)
        return;

    Protocol::ConfigReply reply;
    reply.sessionId = owner.sessionId.load();
    reply.requestNumber = requestNumber;
    reply.accepted = accepted;
    reply.quality = quality;
    reply.sampleRate = owner.sampleRate.load();
    reply.numChannels = owner.numChannels.load();
    reply.reserved = reserved;
    reply.status = status;

    send (address, port, Protocol::makeConfigReply (reply));
}

//==============================================================================
TessivoProcessor::NetworkThread::CycleEnd TessivoProcessor::NetworkThread::drainAudio (double now)
{
    auto channels = owner.numChannels.load();

    if (channels == 0)
        channels = 2;

    const auto quality = owner.qualityMode.load();
    const auto v2 = owner.protocolV2.load();
    const auto frames = (v2 && quality != (int) QualityMode::Low) ? 256 : 128;

    auto available = owner.ring.getNumReady() / channels;

    for (int made = 0; available >= frames && made < maxPacketsPerCycle && ! threadShouldExit(); ++made)
    {
        const auto n = frames * channels;
        sampleScratch.resize ((size_t) n);

        // The samples leave the ring whether or not there is anyone to send them to.
        owner.ring.read (sampleScratch.data(), n);

        {
            const juce::ScopedLock sl (owner.phoneLock);

            if (owner.phoneAddress.isNotEmpty() && owner.phonePort > 0)
            {
                Protocol::AudioFields fields;
                fields.sessionId = owner.sessionId.load();
                fields.sequence = owner.packetSequence.fetch_add (1);
                fields.sampleRate = (int64_t) owner.sampleRate.load();
                fields.channels = channels;
                fields.frames = frames;
                fields.position = owner.samplesProcessed.load();
                fields.quality = quality;

                if (v2)
                    Protocol::writeAudioPacketV2 (packetScratch, fields, sampleScratch.data(), sampleScratch.size());
                else
                    Protocol::writeAudioPacketV1 (packetScratch, fields, sampleScratch.data(), sampleScratch.size());

                send (owner.phoneAddress, owner.phonePort, packetScratch);
                ++owner.packetsSinceLog;
            }
        }

        available -= frames;
    }

    if (now - owner.lastDiagLogMs >= diagnosticIntervalMs)
    {
        owner.lastDiagLogMs = now;
        writeDiagnosticLine (quality, frames, channels);
        owner.packetsSinceLog = 0;
    }

    return available >= frames ? CycleEnd::noPause : CycleEnd::pause;
}

void TessivoProcessor::NetworkThread::writeDiagnosticLine (int quality, int frames, int channels)
{
    const auto ringFrames = owner.ring.getNumReady() / channels;

    juce::String line;
    line << "Tessivo stream diag sampleRate=" << juce::String (owner.sampleRate.load(), 1)
         << " mode=" << qualityName (quality)
         << " format=Float32 PCM"
         << " protocol=" << (owner.protocolV2.load() ? 2 : 1)
         << " blockSize=" << owner.blockSize.load()
         << " packetFrames=" << frames
         << " ringFrames=" << ringFrames
         << " packetsPerSec=" << juce::String (owner.packetsSinceLog * 0.5, 1)
         << " sequence=" << juce::String ((juce::uint64) owner.packetSequence.load());

    juce::Logger::writeToLog (line);
}
