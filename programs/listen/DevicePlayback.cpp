#include "DevicePlayback.h"

DevicePlayback::DevicePlayback (StreamPlayer& p) : player (p) {}

DevicePlayback::~DevicePlayback()
{
    close();
}

juce::String DevicePlayback::open (const Choice& choice)
{
    const auto& types = manager.getAvailableDeviceTypes();   // each scanned
    const auto named = [&types] (const juce::String& name) -> juce::AudioIODeviceType* {
        for (auto* t : types)
            if (t->getTypeName() == name)
                return t;

        return nullptr;
    };

    // Unchosen: JACK when a server answers, else ALSA.
    auto type = choice.type;

    if (type.isEmpty())
        type = named ("JACK") != nullptr && ! named ("JACK")->getDeviceNames (false).isEmpty() ? "JACK" : "ALSA";

    auto* deviceType = named (type);

    if (deviceType == nullptr)
        return "no " + type + " support here";

    deviceType->scanForDevices();
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.outputDeviceName = choice.device.isNotEmpty() ? choice.device
                                                        : deviceType->getDeviceNames (false)[deviceType->getDefaultDeviceIndex (false)];
    setup.sampleRate = choice.sampleRate;
    setup.bufferSize = choice.blockSize;
    setup.useDefaultOutputChannels = true;

    // The type and the device in one step: choosing the type on its own opens its default device
    // at once, and opening the chosen one after it makes the client's ports anew, which drops
    // whatever was connected to them in between (a patchbay, a recorder).
    juce::XmlElement chosen ("DEVICESETUP");
    chosen.setAttribute ("deviceType", type);
    chosen.setAttribute ("audioOutputDeviceName", setup.outputDeviceName);

    if (const auto error = manager.initialise (0, 2, &chosen, false, {}, &setup); error.isNotEmpty())
        return error;

    if (manager.getCurrentAudioDevice() == nullptr)
        return "no " + type + " output device" + (type == "JACK" ? " (is the JACK server running?)" : "");

    manager.addAudioCallback (this);
    return {};
}

void DevicePlayback::close()
{
    closing = true;

    // When the server quits, the framework closes the device from the server's own thread, and
    // tells us before it has finished: let it finish before the device is deleted here.
    if (auto* device = manager.getCurrentAudioDevice(); device != nullptr && getFailure().isNotEmpty())
    {
        for (int i = 0; i < 100 && device->isOpen(); ++i)
            juce::Thread::sleep (5);

        juce::Thread::sleep (20);
    }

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
