#include "BlockSplittingComponent.h"
#include "AudioThreadAllocator.h"

#include <algorithm>
#include <utility>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{
    /** Channel pointers for one piece of a block: every bus's channels, advanced to the piece. */
    struct PieceBuses
    {
        AudioBusBuffers buses[BlockSplittingComponent::maxBuses];
        void* channels[BlockSplittingComponent::maxBuses][BlockSplittingComponent::maxChannels];

        bool fits (const AudioBusBuffers* source, int32 numBuses) const
        {
            if (numBuses < 0 || numBuses > BlockSplittingComponent::maxBuses || (numBuses > 0 && source == nullptr))
                return false;

            for (int32 b = 0; b < numBuses; ++b)
                if (source[b].numChannels < 0 || source[b].numChannels > BlockSplittingComponent::maxChannels)
                    return false;

            return true;
        }

        AudioBusBuffers* point (const AudioBusBuffers* source, int32 numBuses, int32 offset, bool doublePrecision)
        {
            for (int32 b = 0; b < numBuses; ++b)
            {
                buses[b] = source[b];

                for (int32 c = 0; c < source[b].numChannels; ++c)
                {
                    if (doublePrecision)
                        channels[b][c] = source[b].channelBuffers64[c] != nullptr ? source[b].channelBuffers64[c] + offset : nullptr;
                    else
                        channels[b][c] = source[b].channelBuffers32[c] != nullptr ? source[b].channelBuffers32[c] + offset : nullptr;
                }

                if (doublePrecision)
                    buses[b].channelBuffers64 = reinterpret_cast<Sample64**> (channels[b]);
                else
                    buses[b].channelBuffers32 = reinterpret_cast<Sample32**> (channels[b]);
            }

            return numBuses > 0 ? buses : nullptr;
        }
    };
}

BlockSplittingComponent::BlockSplittingComponent (IPtr<IComponent> c, IPtr<IAudioProcessor> p)
    : component (std::move (c)), processor (std::move (p)) {
          FUNKNOWN_CTOR
      }

      //==============================================================================
      tresult PLUGIN_API BlockSplittingComponent::queryInterface (const TUID queried, void** obj)
{
    QUERY_INTERFACE (queried, obj, FUnknown::iid, IComponent)
    QUERY_INTERFACE (queried, obj, IPluginBase::iid, IComponent)
    QUERY_INTERFACE (queried, obj, IComponent::iid, IComponent)
    QUERY_INTERFACE (queried, obj, IAudioProcessor::iid, IAudioProcessor)

    // Everything else the framework's component offers, it answers itself.
    return component->queryInterface (queried, obj);
}

IMPLEMENT_REFCOUNT (BlockSplittingComponent)

//==============================================================================
tresult PLUGIN_API BlockSplittingComponent::initialize (FUnknown* context) { return component->initialize (context); }
tresult PLUGIN_API BlockSplittingComponent::terminate() { return component->terminate(); }
tresult PLUGIN_API BlockSplittingComponent::getControllerClassId (TUID classId) { return component->getControllerClassId (classId); }
tresult PLUGIN_API BlockSplittingComponent::setIoMode (IoMode mode) { return component->setIoMode (mode); }
int32 PLUGIN_API BlockSplittingComponent::getBusCount (MediaType type, BusDirection dir) { return component->getBusCount (type, dir); }

tresult PLUGIN_API BlockSplittingComponent::getBusInfo (MediaType type, BusDirection dir, int32 index, BusInfo& bus)
{
    return component->getBusInfo (type, dir, index, bus);
}

tresult PLUGIN_API BlockSplittingComponent::getRoutingInfo (RoutingInfo& inInfo, RoutingInfo& outInfo)
{
    return component->getRoutingInfo (inInfo, outInfo);
}

tresult PLUGIN_API BlockSplittingComponent::activateBus (MediaType type, BusDirection dir, int32 index, TBool state)
{
    return component->activateBus (type, dir, index, state);
}

tresult PLUGIN_API BlockSplittingComponent::setActive (TBool state) { return component->setActive (state); }
tresult PLUGIN_API BlockSplittingComponent::setState (IBStream* state) { return component->setState (state); }
tresult PLUGIN_API BlockSplittingComponent::getState (IBStream* state) { return component->getState (state); }

//==============================================================================
tresult PLUGIN_API BlockSplittingComponent::setBusArrangements (SpeakerArrangement* inputs, int32 numIns,
                                                                SpeakerArrangement* outputs, int32 numOuts)
{
    return processor->setBusArrangements (inputs, numIns, outputs, numOuts);
}

tresult PLUGIN_API BlockSplittingComponent::getBusArrangement (BusDirection dir, int32 index, SpeakerArrangement& arr)
{
    return processor->getBusArrangement (dir, index, arr);
}

tresult PLUGIN_API BlockSplittingComponent::canProcessSampleSize (int32 size) { return processor->canProcessSampleSize (size); }
uint32 PLUGIN_API BlockSplittingComponent::getLatencySamples() { return processor->getLatencySamples(); }
tresult PLUGIN_API BlockSplittingComponent::setProcessing (TBool state) { return processor->setProcessing (state); }
uint32 PLUGIN_API BlockSplittingComponent::getTailSamples() { return processor->getTailSamples(); }

tresult PLUGIN_API BlockSplittingComponent::setupProcessing (ProcessSetup& setup)
{
    const auto result = processor->setupProcessing (setup);

    if (result == kResultOk || result == kResultTrue)
        maxSamplesPerBlock = setup.maxSamplesPerBlock;

    return result;
}

tresult PLUGIN_API BlockSplittingComponent::process (ProcessData& data)
{
    const AudioThreadAllocator::ScopedProcessing processing;
    const auto limit = maxSamplesPerBlock.load();

    if (limit <= 0 || data.numSamples <= limit)
        return processor->process (data);

    PieceBuses inputs, outputs;

    if (! inputs.fits (data.inputs, data.numInputs) || ! outputs.fits (data.outputs, data.numOutputs))
        return kInvalidArgument;

    const auto doublePrecision = data.symbolicSampleSize == kSample64;
    ProcessContext context;
    tresult result = kResultOk;

    for (int32 offset = 0; offset < data.numSamples; offset += limit)
    {
        ProcessData piece = data;
        piece.numSamples = std::min (limit, data.numSamples - offset);
        piece.inputs = inputs.point (data.inputs, data.numInputs, offset, doublePrecision);
        piece.outputs = outputs.point (data.outputs, data.numOutputs, offset, doublePrecision);

        // Parameter changes and events are timed from the block's start: they go with the first
        // piece, and the later pieces carry none.
        if (offset > 0)
        {
            piece.inputParameterChanges = nullptr;
            piece.inputEvents = nullptr;
        }

        if (data.processContext != nullptr)
        {
            context = *data.processContext;
            context.projectTimeSamples += offset;
            context.continousTimeSamples += offset;
            piece.processContext = &context;
        }

        const auto pieceResult = processor->process (piece);

        if (pieceResult != kResultOk && pieceResult != kResultTrue)
            result = pieceResult;
    }

    return result;
}
