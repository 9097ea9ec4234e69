#pragma once

#include "receiver/StreamPlayer.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <mutex>

/** The player on a real audio device through the framework's device manager (JACK or ALSA
    here; the same code opens WASAPI on Windows). The device's callback only renders; whether
    the device is still alive is told by its callbacks going on.
*/
class DevicePlayback : private juce::AudioIODeviceCallback
{
public:
    explicit DevicePlayback (StreamPlayer& player);
    ~DevicePlayback() override;

    struct Choice
    {
        juce::String type;         // "JACK", "ALSA"; empty: JACK when a server runs, else ALSA
        juce::String device;       // output device (JACK: the client to connect to); empty: default
        double sampleRate = 0.0;   // 0: the device's own
        int blockSize = 0;         // 0: the device's own
    };

    /** Opens and starts the device; an error text when that failed. */
    juce::String open (const Choice& choice);
    void close();

    /** "JACK system 48000 Hz 256 frames" */
    juce::String describe() const;

    long long getCallbacks() const noexcept { return callbacks.load(); }

    /** The device has reported an error or stopped on its own. */
    juce::String getFailure() const;

private:
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                           int numFrames, const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& message) override;

    StreamPlayer& player;
    juce::AudioDeviceManager manager;
    std::atomic<long long> callbacks { 0 };
    std::atomic<bool> closing { false };
    mutable std::mutex failureLock;
    juce::String failure;
};
