#include "plugin/PluginProcessor.h"

#include "plugin/Parameters.h"

namespace chorusplovan {
void ChorusPlovanProcessor::setSwitchAsGesture(const char* parameterID, bool on)
{
    auto* parameter = valueTreeState.getParameter(parameterID);
    if (parameter == nullptr)
        return;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(on ? 1.0f : 0.0f);
    parameter->endChangeGesture();
}

void ChorusPlovanProcessor::syncLinkedBypass()
{
    if (restoringState)
        return;
    const juce::ScopedValueSetter<bool> guard(syncingLink, true);

    using params::isOn;
    const bool fs = isOn(footswitchParam);
    const bool bp = isOn(bypassParam);
    const bool buf = isOn(bufferedBypassParam);

    if (!buf && fs != bp)
    {
        // The switch that moved since the last run wins; leaving buffered
        // bypass hands control to the footswitch.
        if (syncedBufferedOn || fs != syncedFootswitchOn)
            setSwitchAsGesture(params::bypass, fs);
        else
            setSwitchAsGesture(params::footswitch, bp);
    }

    syncedFootswitchOn = isOn(footswitchParam);
    syncedHostBypassOn = isOn(bypassParam);
    syncedBufferedOn = buf;
}

void ChorusPlovanProcessor::parameterChanged(const juce::String&, float)
{
    // Parameters may change on any thread; the link only ever writes from the
    // message thread, and otherwise the 50 ms timer catches up.
    if (syncingLink)
        return;
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager != nullptr && messageManager->isThisTheMessageThread())
        syncLinkedBypass();
}
} // namespace chorusplovan
