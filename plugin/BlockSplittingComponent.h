#pragma once

#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <atomic>

/** Stands in front of the framework's VST3 component and hands it blocks no larger than the
    host promised in setupProcessing.

    The framework's client copies each input block into scratch buffers sized for that promise
    and trusts it: a host that sends a larger block makes it write past their end. A block that
    is too large is therefore cut into pieces that fit, processed one after the other, on the
    audio thread and without allocating. Everything else is passed through unchanged; the
    interfaces this object doesn't take are answered by the component itself.
*/
class BlockSplittingComponent final : public Steinberg::Vst::IComponent,
                                      public Steinberg::Vst::IAudioProcessor
{
public:
    /** The framework's component and its audio processor interface, one object. */
    BlockSplittingComponent (Steinberg::IPtr<Steinberg::Vst::IComponent> component,
                             Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> processor);

    DECLARE_FUNKNOWN_METHODS

    // IPluginBase
    Steinberg::tresult PLUGIN_API initialize (Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;

    // IComponent
    Steinberg::tresult PLUGIN_API getControllerClassId (Steinberg::TUID classId) override;
    Steinberg::tresult PLUGIN_API setIoMode (Steinberg::Vst::IoMode mode) override;
    Steinberg::int32 PLUGIN_API getBusCount (Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir) override;
    Steinberg::tresult PLUGIN_API getBusInfo (Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                              Steinberg::int32 index, Steinberg::Vst::BusInfo& bus) override;
    Steinberg::tresult PLUGIN_API getRoutingInfo (Steinberg::Vst::RoutingInfo& inInfo, Steinberg::Vst::RoutingInfo& outInfo) override;
    Steinberg::tresult PLUGIN_API activateBus (Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                               Steinberg::int32 index, Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setActive (Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setState (Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getState (Steinberg::IBStream* state) override;

    // IAudioProcessor
    Steinberg::tresult PLUGIN_API setBusArrangements (Steinberg::Vst::SpeakerArrangement* inputs, Steinberg::int32 numIns,
                                                      Steinberg::Vst::SpeakerArrangement* outputs, Steinberg::int32 numOuts) override;
    Steinberg::tresult PLUGIN_API getBusArrangement (Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                                     Steinberg::Vst::SpeakerArrangement& arr) override;
    Steinberg::tresult PLUGIN_API canProcessSampleSize (Steinberg::int32 symbolicSampleSize) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    Steinberg::tresult PLUGIN_API setupProcessing (Steinberg::Vst::ProcessSetup& setup) override;
    Steinberg::tresult PLUGIN_API setProcessing (Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API process (Steinberg::Vst::ProcessData& data) override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override;

    /** The most buses and channels per bus a split block can carry (far beyond Tessivo's one
        stereo bus each way); a larger oversized block is refused rather than overrun.
    */
    static constexpr int maxBuses = 4, maxChannels = 16;

private:
    const Steinberg::IPtr<Steinberg::Vst::IComponent> component;
    const Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> processor;
    std::atomic<Steinberg::int32> maxSamplesPerBlock { 0 };
};
