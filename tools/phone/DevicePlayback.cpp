#include "DevicePlayback.h"

DevicePlayback::DevicePlayback (StreamPlayer& p) : player (p) {}

DevicePlayback::~DevicePlayback()
{
    // The lock, the text and the flags are destroyed before the manager, so callbacks must have
    // ended before the members go.
    close();
}

juce::String DevicePlayback::open (const Choice& choice)
{
    auto type = choice.type;

    if (type.isEmpty())
    {
        // JACK when a server answers, else ALSA.
        juce::OwnedArray<juce::AudioIODeviceType> types;
        manager.createAudioDeviceTypes (types);
        type = "ALSA";

        for (auto* t : types)
            if (t->getTypeName() == "JACK")
            {
                t->scanForDevices();

                if (! t->getDeviceNames (false).isEmpty())
                    type = "JACK";
            }
    }

    manager.setCurrentAudioDeviceType (type, true);

    if (manager.getCurrentDeviceTypeObject() == nullptr || manager.getCurrentDeviceTypeObject()->getTypeName() != type)
        return "no " + type + " support here";

    auto error = manager.initialise (0, 2, nullptr, false, choice.device);

    if (error.isNotEmpty())
        return error;

    auto setup = manager.getAudioDeviceSetup();

    if (choice.device.isNotEmpty())
        setup.outputDeviceName = choice.device;

    if (choice.sampleRate > 0.0)
        setup.sampleRate = choice.sampleRate;

    if (choice.blockSize > 0)
        setup.bufferSize = choice.blockSize;

    setup.useDefaultOutputChannels = true;
    error = manager.setAudioDeviceSetup (setup, true);

    if (error.isNotEmpty())
        return error;

    if (manager.getCurrentAudioDevice() == nullptr)
        return "no " + type + " output device" + (type == "JACK" ? " (is the JACK server running?)" : "");

    manager.addAudioCallback (this);
    return {};
}

void DevicePlayback::close()
{
    closing = true;
    manager.removeAudioCallback (this);
    manager.closeAudioDevice();
}

juce::String DevicePlayback::describe() const
{
    auto* device = manager.getCurrentAudioDevice();

    if (device == nullptr)
        return "no device";

    return device->getTypeName() + " " + device->getName() + " " + juce::String ((int) device->getCurrentSampleRate())
         + " Hz " + juce::String (device->getCurrentBufferSizeSamples()) + " frames";
}

juce::String DevicePlayback::getFailure() const
{
    const std::scoped_lock sl (failureLock);
    return failure;
}

void DevicePlayback::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                                       int numFrames, const juce::AudioIODeviceCallbackContext&)
{
    // Seconds on the same clock as the datagrams' arrival times, so the player can compare the
    // two.
    player.render (outputs, numOutputs, numFrames, juce::Time::getMillisecondCounterHiRes() / 1000.0);
    callbacks.fetch_add (1, std::memory_order_relaxed);
}

void DevicePlayback::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    const auto rate = device->getCurrentSampleRate();
    player.prepare (rate, device->getCurrentBufferSizeSamples(), device->getOutputLatencyInSamples() / rate);
}

void DevicePlayback::audioDeviceStopped()
{
    if (! closing)
    {
        const std::scoped_lock sl (failureLock);
        failure = "the audio device stopped";
    }
}

void DevicePlayback::audioDeviceError (const juce::String& message)
{
    const std::scoped_lock sl (failureLock);
    failure = message;
}
