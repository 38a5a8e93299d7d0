#include "plugin/PluginProcessor.h"

#include "plugin/Parameters.h"
#include "plugin/StateBlob.h"

#include <cmath>

namespace chorusplovan {
namespace {
constexpr const char* deviceAttribute = "lastCalibratedDeviceName";
constexpr const char* paramTag = "PARAM";
constexpr const char* idAttribute = "id";
constexpr const char* valueAttribute = "value";

const juce::XmlElement* findParam(const juce::XmlElement& root, const juce::String& id)
{
    for (auto* child : root.getChildWithTagNameIterator(paramTag))
        if (child->getStringAttribute(idAttribute) == id)
            return child;
    return nullptr;
}

// The stored plain value, if it is a finite number.
std::optional<double> storedValue(const juce::XmlElement& param)
{
    const auto text = param.getStringAttribute(valueAttribute).trim();
    if (text.isEmpty() || !text.containsOnly("0123456789+-.eE"))
        return std::nullopt;
    const double value = text.getDoubleValue();
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}
} // namespace

void ChorusPlovanProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const auto state = valueTreeState.copyState();
    const auto xml = state.createXml();
    if (xml == nullptr)
        return;
    xml->setAttribute(deviceAttribute, calibrationDevice.get());
    destData = stateblob::encode(xml->toString(juce::XmlElement::TextFormat().singleLine()));
}

void ChorusPlovanProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0)
        return;
    const auto text = stateblob::decode(data, (size_t) sizeInBytes);
    if (!text.has_value())
        return;
    const auto xml = juce::parseXML(*text);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(valueTreeState.state.getType().toString()))
        return;

    calibrationDevice.set(xml->getStringAttribute(deviceAttribute));

    // Build the new tree from the parameters we know, not from the blob: a value
    // that is missing or not a finite number returns to the default (JUCE's
    // replaceState would keep the current value), and stored values are
    // clamped into range.
    juce::ValueTree restored(valueTreeState.state.getType());
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        if (xml->getAttributeName(i) != deviceAttribute)
            restored.setProperty(xml->getAttributeName(i), xml->getAttributeValue(i), nullptr);

    // Children in the order the current tree has them, so that a restored
    // state saves back byte for byte.
    juce::StringArray order;
    for (const auto& child : valueTreeState.state)
        if (child.hasType(paramTag))
            order.addIfNotAlreadyThere(child.getProperty(idAttribute).toString());
    order.addArray(params::allIds());
    order.removeDuplicates(false);

    for (const auto& id : order)
    {
        auto* parameter = valueTreeState.getParameter(id);
        if (parameter == nullptr)
            continue;
        const auto& range = parameter->getNormalisableRange();
        double value = range.convertFrom0to1(parameter->getDefaultValue());
        if (const auto* stored = findParam(*xml, id))
            if (const auto storedPlain = storedValue(*stored))
                value = juce::jlimit((double) range.start, (double) range.end, *storedPlain);

        juce::ValueTree param(paramTag);
        param.setProperty(idAttribute, id, nullptr);
        param.setProperty(valueAttribute, (float) value, nullptr);
        restored.appendChild(param, nullptr);
    }

    {
        // The link waits until every parameter has its restored value; it would
        // otherwise act on a half-restored set of switches.
        restoringState = true;
        valueTreeState.replaceState(restored);
        restoringState = false;
    }

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager != nullptr && messageManager->isThisTheMessageThread())
        syncLinkedBypass();
}
} // namespace chorusplovan
