/*
 * Sets up and tears down one plug-in instance and answers the host's questions about buses, bypass
 * and editor. The constructor looks up the raw parameter pointers before it takes the switch
 * snapshot, which reads through them, and only then registers listeners and starts the timer. That
 * timer drives the link between footswitch and host bypass, while the audio code detects switch
 * movements itself by comparing against the last-seen values first set here.
 */
#include "plugin/PluginProcessor.h"

#include "editor/ChorusPlovanEditor.h"

#include "plugin/NumberText.h"
#include "plugin/Parameters.h"
#include "plugin/ProductInfo.h"

namespace chorusplovan {
std::atomic<int> ChorusPlovanProcessor::liveInstances{0};

namespace {
constexpr int linkTimerMs = 50;
// Registration and removal both walk this list, so a switch added here is also unregistered on
// destruction.
constexpr const char* linkedSwitches[] = {params::footswitch, params::bypass, params::bufferedBypass};
} // namespace

// Construction must stay cheap and offline: hosts' scanners and the LV2 build
// step construct the processor only to read its description.
ChorusPlovanProcessor::ChorusPlovanProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true))
    , valueTreeState(*this, nullptr, params::stateType, params::createParameterLayout())
    , updateChecker(product::key, product::version)
    , calibrationTable(CalibrationTable::fromEmbeddedResource())
    , diagnostics(product::name)
{
    ++liveInstances;
    // Reports the member's initial 21 samples until prepareToPlay computes the figure for the
    // actual sample rate.
    setLatencySamples(latencySamples);

    diagnostics.liveInstances = &liveInstances;
    diagnostics.getStateText = [this] { return getStateText(); };
    diagnostics.isEditorOpen = [this] { return getActiveEditor() != nullptr; };

    // These pointers stay owned by valueTreeState; caching them spares the audio thread a lookup
    // by name in every chunk.
    rateParam = valueTreeState.getRawParameterValue(params::rate);
    depthParam = valueTreeState.getRawParameterValue(params::depth);
    footswitchParam = valueTreeState.getRawParameterValue(params::footswitch);
    bypassParam = valueTreeState.getRawParameterValue(params::bypass);
    bufferedBypassParam = valueTreeState.getRawParameterValue(params::bufferedBypass);
    calibrationSourceParam = valueTreeState.getRawParameterValue(params::calibrationSource);
    calibrationLevelParam = valueTreeState.getRawParameterValue(params::calibrationLevel);

    restoreCalibration();

    using params::isOn;
    // Both sets start from the same reading, so the loaded switch positions do not count as
    // movements. With buffered bypass off, footswitch off and host bypass on, followFootswitch
    // becomes false; equal switches leave it at its initial true.
    syncedFootswitchOn = lastFootswitchOn = isOn(footswitchParam);
    syncedHostBypassOn = lastHostBypassOn = isOn(bypassParam);
    syncedBufferedOn = lastBufferedOn = isOn(bufferedBypassParam);
    // When the two switches disagree, the one that is on is the one followed.
    if (!lastBufferedOn && lastFootswitchOn != lastHostBypassOn)
        followFootswitch = lastFootswitchOn;

    for (auto* id : linkedSwitches)
        valueTreeState.addParameterListener(id, this);

    startTimer(linkTimerMs);
}

ChorusPlovanProcessor::~ChorusPlovanProcessor()
{
    // The timer stops first so that no link pass starts while the listeners and members are being
    // taken down.
    stopTimer();
    for (auto* id : linkedSwitches)
        valueTreeState.removeParameterListener(id, this);
    --liveInstances;
}

const juce::String ChorusPlovanProcessor::getName() const
{
    return product::name;
}

juce::AudioProcessorParameter* ChorusPlovanProcessor::getBypassParameter() const
{
    // JUCE's LV2 wrapper writes the host's "enabled" port into the bypass
    // parameter before every block, which would undo every footswitch press
    // through the link. There the host's switch reaches processBlockBypassed
    // instead and "bypass" stays an ordinary, linked parameter.
    if (wrapperType == wrapperType_LV2)
        return nullptr;
    return valueTreeState.getParameter(params::bypass);
}

juce::AudioProcessorEditor* ChorusPlovanProcessor::createEditor()
{
    return new ChorusPlovanEditor(*this);
}

// Accepts mono to mono, stereo to stereo and mono to stereo, where processBlock copies the one
// input to the second channel. Stereo to mono is refused.
bool ChorusPlovanProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto out = layouts.getMainOutputChannelSet();
    const auto in = layouts.getMainInputChannelSet();

    if (out != mono && out != stereo)
        return false;
    if (layouts.inputBuses.isEmpty() || in.isDisabled())
        return false;
    return in == out || (in == mono && out == stereo);
}

juce::String ChorusPlovanProcessor::getStateText() const
{
    // A missing parameter prints as 0 instead of being dereferenced.
    const auto value = [](const std::atomic<float>* raw) { return raw != nullptr ? raw->load() : 0.0f; };
    const auto general = [](double v) { return generalNumber(v); };

    const bool di = juce::roundToInt(value(calibrationSourceParam)) != 0;
    juce::StringArray lines;
    lines.add("rate=" + general(value(rateParam)));
    lines.add("depth=" + general(value(depthParam)));
    // With Line selected the target is a fixed 4 dBu and the level parameter is left out; with DI
    // at its default level the line reads 12.2.
    lines.add("calibrationTargetDbu=" + general(di ? value(calibrationLevelParam) : 4.0));
    lines.add("footswitch(0=effect)=" + general(value(footswitchParam)));
    lines.add("hostBypass=" + general(value(bypassParam)));
    lines.add("bufferedBypass=" + general(value(bufferedBypassParam)));
    lines.add("latencyReported=" + juce::String(getLatencySamples()));
    return lines.joinIntoString("\n");
}

void ChorusPlovanProcessor::timerCallback()
{
    // JUCE timers call back on the message thread, the one syncLinkedBypass requires.
    syncLinkedBypass();
}
} // namespace chorusplovan
