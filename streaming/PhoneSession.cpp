#include "PhoneSession.h"
#include "SocketWaiter.h"

#include "pairing/SecureRandom.h"

#if JUCE_WINDOWS
#include <winsock2.h>
#endif

#if JUCE_LINUX
#include <sys/prctl.h>
#endif

using Protocol::MessageType;

namespace
{
    constexpr int pollMs = 1;
    constexpr int idleWaitMs = 500;     // a stop or a Start wakes the thread at once (wake): this is the fallback
    constexpr int tapIdleWaitMs = 50;   // how soon a browser that joins gets the mix
    constexpr int maxDatagramsPerCycle = 256;
    constexpr int shortPauseMs = 2;
    constexpr int longPauseMs = 5;
    constexpr int stopTimeoutMs = 2000;

    // Real-time priority on the framework's scale of 0 to 10: above every ordinary thread of the
    // host, far below its audio threads (1 is SCHED_RR 10 of 99 on Linux).
    constexpr int realtimePriority = 1;

    /** What decides a Hello, in the budget's fixed bytes: a form byte (0: too short to hold a
        code), the session number, then the token's bytes up to its first zero.
    */
    RequestBudget::Code packHello (const std::optional<Protocol::Hello>& hello)
    {
        RequestBudget::Code code {};

        if (hello.has_value())
        {
            code[0] = 1;
            code[1] = (uint8_t) (hello->sessionId & 0xff);
            code[2] = (uint8_t) (hello->sessionId >> 8);
            std::copy_n (hello->token.begin(), std::min (hello->token.size(), code.size() - 3), code.begin() + 3);
        }

        return code;
    }

    std::optional<Protocol::Hello> unpackHello (const RequestBudget::Code& code)
    {
        if (code[0] == 0)
            return std::nullopt;

        Protocol::Hello hello;
        hello.sessionId = (uint16_t) (code[1] | (code[2] << 8));

        for (auto c = code.begin() + 3; c != code.end() && *c != 0; ++c)
            hello.token += (char) *c;   // at most 8 characters: no allocation

        return hello;
    }

    uint64_t secretKey()
    {
        uint64_t key = 0;

        if (! SecureRandom::fill (&key, sizeof (key)))
            juce::Random::getSystemRandom().fillBitsRandomly (&key, sizeof (key));

        return key;
    }
}

//==============================================================================
/** The thread that runs the session: thin, every decision is the session's. */
class PhoneSession::NetworkThread final : public juce::Thread
{
public:
    explicit NetworkThread (PhoneSession& sessionToRun)
        : juce::Thread ("TessivoNetworkThread"), session (sessionToRun)
    {
    }

    ~NetworkThread() override
    {
        stopThread (stopTimeoutMs);
    }

    void run() override
    {
#if JUCE_LINUX
        // The kernel refuses the framework's name as a whole (it holds 15 characters): cut short,
        // it still tells this thread apart in top, perf and /proc.
        prctl (PR_SET_NAME, getThreadName().toRawUTF8(), 0, 0, 0);
#endif

        if (! session.socketBound)
        {
            while (! threadShouldExit())
                session.runCycleForTapAlone();

            return;
        }

        SocketWaiter waiter (session.socket);

        while (! threadShouldExit())
            session.runCycle (*this, waiter);
    }

private:
    PhoneSession& session;

    JUCE_DECLARE_NON_COPYABLE (NetworkThread)
};

//==============================================================================
PhoneSession::PhoneSession (AudioFeed& feedToDrain, AdvertisedAddress& address,
                            const PairingCredentials::Credentials& credentialsToCheck)
    : feed (feedToDrain), advertisedAddress (address), credentials (credentialsToCheck),
      token (credentialsToCheck.token.toStdString()),
      networkThread (std::make_unique<NetworkThread> (*this)),
      strangers (secretKey())
{
}

PhoneSession::~PhoneSession()
{
    close();
}

bool PhoneSession::open (int port)
{
    // The framework makes datagram sockets reusable, which would let a second instance bind the
    // same port and silently take the phone's datagrams from the first one.
    socket.setEnablePortReuse (false);

#if JUCE_WINDOWS
    // On Windows, any other program that asks for address reuse could still bind the port and
    // receive the phone's datagrams, unless the port is held for exclusive use.
    const BOOL exclusive = TRUE;
    setsockopt ((SOCKET) socket.getRawSocketHandle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                reinterpret_cast<const char*> (&exclusive), sizeof (exclusive));
#endif

    socketBound = socket.bindToPort (port, "0.0.0.0");
    return socketBound;
}

void PhoneSession::start()
{
    // A packet should leave the moment its block is in: where the system grants it, this thread
    // runs ahead of the host's ordinary ones. Windows offers real time only by raising the
    // host's whole process, which is not a plug-in's to do.
#if JUCE_LINUX
    juce::Thread::RealtimeOptions options;
    options.priority = realtimePriority;

    if (networkThread->startRealtimeThread (options))
        return;
#elif JUCE_WINDOWS
    if (networkThread->startThread (juce::Thread::Priority::high))
        return;
#endif

    networkThread->startThread();
}

void PhoneSession::close()
{
    networkThread->signalThreadShouldExit();
    wake();
    networkThread->stopThread (stopTimeoutMs);
    socket.shutdown();
}

void PhoneSession::wake()
{
    // An empty datagram to our own port: the waiting thread sees a ready socket and reads
    // nothing. A socket of its own, as a datagram socket is not for two threads at once.
    const juce::ScopedLock sl (wakeLock);

    if (socketBound)
        waker.write ("127.0.0.1", socket.getBoundPort(), "", 0);
    else
        wakeWithoutSocket.signal();
}

bool PhoneSession::isRunning() const
{
    return networkThread->isThreadRunning();
}

void PhoneSession::setStreaming (bool enable)
{
    const auto before = updateLink ([enable] (LinkState s) { return s.afterSetStreaming (enable); });

    // The phone starts with fresh audio.
    if (enable && before.connectionState != ConnectionState::Waiting && ! tapWanted.load())
        feed.requestReset();

    // Without a stream the network thread sleeps on the socket: a Start must not wait for it.
    wake();
}

//==============================================================================
void PhoneSession::runCycle (const juce::Thread& thread, SocketWaiter& waiter)
{
    const auto nowMs = juce::Time::getMillisecondCounterHiRes();

    checkSilence (nowMs);
    const auto tapWants = updateTap (nowMs);
    const auto streaming = link.load().isStreaming();
    waiter.setFineWaitsWanted (streaming);

    if (! streaming && ! tapWants)
    {
        // Nothing to pace without a stream: sleep on the socket itself, so that a request is
        // answered the moment it arrives; a stop or a Start from another thread wakes it too.
        const auto ready = socket.waitUntilReady (true, tap != nullptr && tap->isActive() ? tapIdleWaitMs : idleWaitMs);

        if (ready != 0)
            receivePending (thread, juce::Time::getMillisecondCounterHiRes(), 0);

        // A socket in error would not wait at all.
        if (ready < 0)
            juce::Thread::sleep (longPauseMs);

        return;
    }

    // Everything that is waiting is read, so that a flood of junk can't crowd the phone's
    // keep-alive out of the socket's buffer; the audio still gets its turn after it, so wrong
    // codes can't stall the stream either.
    if (! streaming)
    {
        // The browsers alone take the mix in pieces of their own: they need no beat.
        const auto refusedHello = receivePending (thread, nowMs, pollMs);
        drainForTap (nowMs);

        if (! refusedHello)
            juce::Thread::sleep (shortPauseMs);

        return;
    }

    receivePending (thread, nowMs, 0);
    drainAudio (nowMs);
    waitForNextPacket (thread, waiter);
}

void PhoneSession::runCycleForTapAlone()
{
    // No phone can pair without the socket: only browsers take the mix, in pieces of their own.
    if (updateTap (juce::Time::getMillisecondCounterHiRes()))
    {
        drainForTap (juce::Time::getMillisecondCounterHiRes());
        juce::Thread::sleep (shortPauseMs);
        return;
    }

    wakeWithoutSocket.wait (tap != nullptr && tap->isActive() ? tapIdleWaitMs : idleWaitMs);
}

void PhoneSession::waitForNextPacket (const juce::Thread& thread, SocketWaiter& waiter)
{
    // The stamp first, the ring after it: a block written in between makes the wake-up early,
    // never late.
    if (const auto stamp = feed.getLatestBlock())
        pacer.observe (stamp->frames, stamp->blockFrames, stamp->writtenMs, feed.getSampleRate());

    const auto ready = feed.getFramesReady (feed.getStreamChannels());
    const auto wake = pacer.next (juce::Time::getMillisecondCounterHiRes(), ready, getPacketFrames());

    // A datagram ends the wait: it is read, the ring drained and the wake-up planned afresh.
    if (waiter.waitUntil (wake.sleepUntilMs))
        return;

    pacer.noteWakeUp (juce::Time::getMillisecondCounterHiRes() - wake.sleepUntilMs);

    if (wake.completingFrames > 0)
        waiter.watchUntil (wake.watchUntilMs, [&] {
            const auto stamp = feed.getLatestBlock();
            return thread.threadShouldExit() || (stamp.has_value() && stamp->frames >= wake.completingFrames);
        });
}

int PhoneSession::getPacketFrames() const noexcept
{
    return packetizer.getPacketFrames (feed.getBlockSize());
}

bool PhoneSession::updateTap (double nowMs)
{
    const auto wants = tap != nullptr && tap->isActive() && tap->wantsAudio (nowMs);
    tapWanted.store (wants);
    return wants;
}

void PhoneSession::discardForPhone()
{
    if (! tapWanted.load())
        feed.discardReady();
}

void PhoneSession::checkSilence (double nowMs)
{
    if (getConnectionState() != ConnectionState::Streaming)
        return;

    const juce::ScopedLock sl (phoneLock);

    if (phoneAddress.isNotEmpty() && phonePort > 0 && nowMs - lastPhoneMessageMs > Protocol::silenceTimeoutMs)
    {
        const auto before = updateLink ([] (LinkState s) { return s.afterSilence(); });

        if (before.connectionState == ConnectionState::Streaming)
            discardForPhone();
    }
}

bool PhoneSession::receivePending (const juce::Thread& thread, double nowMs, int firstWaitMs)
{
    bool refusedHello = false;

    for (int i = 0; i < maxDatagramsPerCycle && ! thread.threadShouldExit(); ++i)
    {
        // The first look may wait; the others only take what is there.
        const auto ready = socket.waitUntilReady (true, i == 0 ? firstWaitMs : 0);

        if (ready == 0 || (ready < 0 && i > 0))
            break;

        // An error is treated like a ready socket: the read that follows simply finds nothing.
        if (! receiveOne (nowMs))
            refusedHello = true;
    }

    return refusedHello;
}

bool PhoneSession::receiveOne (double nowMs)
{
    juce::String sender;
    int senderPort = 0;

    // An oversized datagram fills the buffer past what is accepted, and is dropped unread.
    const auto size = socket.read (receiveBuffer, receiveBufferBytes, false, sender, senderPort);
    return handleDatagram (receiveBuffer, size, sender, senderPort, nowMs);
}

bool PhoneSession::handleDatagram (const uint8_t* data, int size, const juce::String& sender, int senderPort, double nowMs)
{
    const auto type = Protocol::classifyIncoming (data, size);

    if (! type.has_value())
        return true;

    switch (*type)
    {
        case MessageType::InfoRequest: handleInfoRequest (sender, senderPort, nowMs); break;
        case MessageType::Hello: return handleHello (data, size, sender, senderPort, nowMs);
        case MessageType::StartStream: handleStartStream (sender, senderPort, nowMs); break;
        case MessageType::Ping: handlePing (sender, senderPort, nowMs); break;
        case MessageType::Disconnect: handleDisconnect (sender, senderPort, nowMs); break;
        case MessageType::ConfigRequest: handleConfigRequest (data, size, sender, senderPort, nowMs); break;
        case MessageType::HelloReply:
        case MessageType::Audio:
        case MessageType::PingReply:
        case MessageType::InfoReply:
        case MessageType::ConfigReply:
        default: break;
    }

    return true;
}

bool PhoneSession::isPairedPhone (const juce::String& sender, int senderPort) const
{
    return phoneAddress.isNotEmpty() && sender == phoneAddress && senderPort == phonePort;
}

//==============================================================================
void PhoneSession::handleInfoRequest (const juce::String& sender, int senderPort, double nowMs)
{
    bool paired;

    {
        const juce::ScopedLock sl (phoneLock);
        paired = isPairedPhone (sender, senderPort);
    }

    // The reply is many times the request's size. The paired phone's requests have a share of
    // their own that no stranger's flood can use up, small since its address is as easy to forge;
    // everybody else's come out of the strangers' budget.
    if (paired ? ! pairedPhoneInfo.take (nowMs) : ! strangers.mayAsk (sender, nowMs))
        return;

    const auto host = advertisedAddress.noteInfoRequestFrom (sender);

    // The pairing code goes only to the phone that already proved it knows it.
    const auto reply = Protocol::makeInfoReply (host.toStdString(), credentials.sessionId,
                                                paired ? token : std::string(),
                                                getConnectionState(),
                                                juce::Time::currentTimeMillis(),
                                                juce::SystemStats::getComputerName().toStdString());

    if (paired || strangers.takeAnswer (sender, (int) reply.size(), nowMs))
        send (sender, senderPort, reply);
}

bool PhoneSession::handleHello (const uint8_t* data, int size, const juce::String& sender, int senderPort, double nowMs)
{
    // Every code judged is a guess: a few a second in all, shared out among the senders asking,
    // each in turn; so a Hello may be answered later, when another one arrives.
    strangers.offerHello (sender, senderPort, packHello (Protocol::parseHello (data, size)), nowMs);

    bool refused = false;
    RequestBudget::Hello next;

    while (strangers.nextHelloToJudge (nowMs, next))
        refused = ! judgeHello (next, nowMs) || refused;

    return ! refused;
}

bool PhoneSession::judgeHello (const RequestBudget::Hello& hello, double nowMs)
{
    const auto parsed = unpackHello (hello.code);
    const auto accepted = parsed.has_value() && Protocol::isHelloAccepted (*parsed, credentials.sessionId, token);

    if (! accepted)
    {
        send (hello.sender, hello.port, Protocol::makeHelloReply (false));
        return false;
    }

    const juce::ScopedLock sl (phoneLock);
    phoneAddress = hello.sender;
    phonePort = hello.port;
    lastPhoneMessageMs = nowMs;
    updateLink ([] (LinkState s) { return s.afterHello(); });
    packetizer.startPairing();
    send (hello.sender, hello.port, Protocol::makeHelloReply (true));
    return true;
}

void PhoneSession::handleStartStream (const juce::String& sender, int senderPort, double nowMs)
{
    const juce::ScopedLock sl (phoneLock);

    if (! isPairedPhone (sender, senderPort))
        return;

    lastPhoneMessageMs = nowMs;

    // A stream that is already filling the ring keeps its backlog.
    const auto before = updateLink ([] (LinkState s) { return s.afterStartStream(); });

    if (! before.streamingEnabled)
        discardForPhone();
}

void PhoneSession::handleDisconnect (const juce::String& sender, int senderPort, double nowMs)
{
    const juce::ScopedLock sl (phoneLock);

    if (! isPairedPhone (sender, senderPort))
        return;

    lastPhoneMessageMs = nowMs;
    updateLink ([] (LinkState s) { return s.afterDisconnect(); });
    phoneAddress = {};
    phonePort = 0;
    packetizer.endPairing();
    discardForPhone();
}

void PhoneSession::handlePing (const juce::String& sender, int senderPort, double nowMs)
{
    {
        const juce::ScopedLock sl (phoneLock);

        if (! isPairedPhone (sender, senderPort))
            return;

        lastPhoneMessageMs = nowMs;
    }

    send (sender, senderPort, Protocol::makePingReply (credentials.sessionId, getConnectionState()));
}

void PhoneSession::handleConfigRequest (const uint8_t* data, int size, const juce::String& sender, int senderPort,
                                        double nowMs)
{
    const auto request = Protocol::parseConfigRequest (data, size);

    if (! request.has_value())
        return;

    auto quality = packetizer.getQuality();
    Protocol::ConfigStatus status;

    {
        const juce::ScopedLock sl (phoneLock);
        const auto paired = isPairedPhone (sender, senderPort);

        // Only the paired phone's requests are acted on; a refusal to anyone else is an answer
        // like any other, and comes out of the same budget.
        if (! paired && ! strangers.takeAnswer (sender, Protocol::ConfigReply::sizeBytes, nowMs))
            return;

        status = Protocol::judgeConfigRequest (*request, paired, credentials.sessionId, token);

        if (status == Protocol::ConfigStatus::Accepted)
        {
            quality = (QualityMode) request->quality;
            lastPhoneMessageMs = nowMs;

            // A player that asked in version 3 gets the redundant layout; the app's version 2
            // gets layout 2, as always. A new quality starts the numbering and the audio afresh.
            if (packetizer.configure (quality, request->copiesAsked()))
                discardForPhone();
        }
    }

    const auto accepted = status == Protocol::ConfigStatus::Accepted;
    const auto copiesInEffect = accepted ? request->copiesAsked() : 0;
    sendConfigReply (sender, senderPort, request->requestNumber, accepted, quality, copiesInEffect, status, request->version);
}

void PhoneSession::sendConfigReply (const juce::String& address, int port, uint32_t requestNumber, bool accepted,
                                    QualityMode quality, int copies, Protocol::ConfigStatus status, int version)
{
    if (address.isEmpty() || port <= 0)
        return;

    Protocol::ConfigReply reply;
    reply.version = version;
    reply.sessionId = credentials.sessionId;
    reply.requestNumber = requestNumber;
    reply.accepted = accepted;
    reply.quality = quality;
    reply.sampleRate = feed.getSampleRate();
    reply.numChannels = feed.getNumChannels();
    reply.copies = copies;
    reply.status = status;

    send (address, port, Protocol::makeConfigReply (reply));
}

//==============================================================================
void PhoneSession::drainAudio (double nowMs)
{
    const auto channels = feed.getStreamChannels();
    const auto frames = getPacketFrames();

    // Read once: frames that arrive meanwhile go with the next wake-up. A backlog goes out whole.
    for (auto available = feed.getFramesReady (channels); available >= frames && ! networkThread->threadShouldExit();
         available -= frames)
    {
        sampleScratch.resize ((size_t) (frames * channels));

        // The samples leave the ring whether or not there is anyone to send them to.
        feed.readFrames (sampleScratch.data(), frames, channels);

        if (tapWanted.load())
            tap->takeAudio (sampleScratch.data(), frames, channels, feed.getSampleRate(), nowMs);

        sendPacket (frames, channels);
    }

    if (diagnostics.isDue (nowMs))
        writeDiagnosticLine (nowMs, frames, channels);
}

void PhoneSession::sendPacket (int frames, int channels)
{
    const juce::ScopedLock sl (phoneLock);

    // Frames taken without a phone are dropped, and use no number.
    if (phoneAddress.isEmpty() || phonePort <= 0)
        return;

    Protocol::AudioFields fields;
    fields.sessionId = credentials.sessionId;
    fields.sampleRate = (int64_t) feed.getSampleRate();
    fields.channels = channels;
    fields.frames = frames;
    fields.position = feed.getSamplesProcessed();

    send (phoneAddress, phonePort, packetizer.makeNext (fields, sampleScratch.data()));
    diagnostics.packetSent();
}

void PhoneSession::drainForTap (double nowMs)
{
    const auto channels = feed.getStreamChannels();
    const auto frames = feed.getFramesReady (channels);

    if (frames > 0)
    {
        sampleScratch.resize ((size_t) (frames * channels));
        feed.readFrames (sampleScratch.data(), frames, channels);
        tap->takeAudio (sampleScratch.data(), frames, channels, feed.getSampleRate(), nowMs);
    }
}

void PhoneSession::writeDiagnosticLine (double nowMs, int frames, int channels)
{
    StreamDiagnostics::Figures figures;
    figures.sampleRate = feed.getSampleRate();
    figures.quality = packetizer.getQuality();
    figures.protocol = packetizer.getProtocol();
    figures.blockSize = feed.getBlockSize();
    figures.packetFrames = frames;
    figures.ringFrames = feed.getFramesReady (channels);
    figures.nextSequence = packetizer.getNextSequence();

    juce::Logger::writeToLog (diagnostics.takeLine (nowMs, figures));
}
