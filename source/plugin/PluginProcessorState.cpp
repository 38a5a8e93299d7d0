#include "plugin/PluginProcessor.h"

#include "plugin/ExternalNames.h"
#include "plugin/Parameters.h"
#include "plugin/StateBlob.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <vector>

namespace chorusplovan {
namespace {
constexpr const char* deviceAttribute = "lastCalibratedDeviceName";
constexpr const char* paramTag = "PARAM";
constexpr const char* idAttribute = "id";
constexpr const char* valueAttribute = "value";

juce::String textOf(std::string_view raw)
{
    const auto decoded = stateblob::decodeAttributeValue(raw);
    std::vector<juce::juce_wchar> characters(decoded.begin(), decoded.end());
    characters.push_back(0);
    return juce::String(juce::CharPointer_UTF32(characters.data()));
}

juce::String decodedAttribute(const stateblob::RawElement& element, std::string_view name)
{
    const auto* attribute = stateblob::findAttribute(element, name);
    return attribute != nullptr ? textOf(attribute->value) : juce::String();
}

// Names are ASCII (the shape allows nothing else), compared as JUCE's
// hasTagName compares them: ignoring case.
bool sameTag(std::string_view tag, std::string_view wanted)
{
    return tag.size() == wanted.size() && std::equal(tag.begin(), tag.end(), wanted.begin(), [](char a, char b) {
               return juce::CharacterFunctions::toLowerCase((juce::juce_wchar) a) ==
                      juce::CharacterFunctions::toLowerCase((juce::juce_wchar) b);
           });
}

// The "value" of the first PARAM child of each known id, as the text holds
// it: one pass over the children, however many there are.
std::map<juce::String, std::string_view> storedValuesById(const stateblob::StateXml& xml,
                                                          const juce::StringArray& knownIds)
{
    std::map<juce::String, std::string_view> values;
    for (const auto& child : xml.children)
    {
        // Later duplicates cannot matter once every id has its value.
        if (values.size() == (size_t) knownIds.size())
            break;
        if (!sameTag(child.tag, paramTag))
            continue;
        const auto id = decodedAttribute(child, idAttribute);
        if (!knownIds.contains(id))
            continue;
        const auto* value = stateblob::findAttribute(child, valueAttribute);
        values.try_emplace(id, value != nullptr ? value->value : std::string_view());
    }
    return values;
}

// The stored plain value, if it is a finite number.
std::optional<double> storedValue(std::string_view raw)
{
    const auto text = textOf(raw).trim();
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
    auto state = valueTreeState.copyState();
    // The values the parameters hold, not those the tree was last given: JUCE
    // keeps a restored value in the tree when it normalises to the parameter's
    // current value (7.5 stays while the parameter holds 7.5000005), and a
    // fresh instance restoring the tree's value would then save the other one.
    for (auto child : state)
        if (child.hasType(paramTag))
            if (auto* raw = valueTreeState.getRawParameterValue(child.getProperty(idAttribute).toString()))
                child.setProperty(valueAttribute, raw->load(), nullptr);
    const auto xml = state.createXml();
    if (xml == nullptr)
        return;
    xml->setAttribute(deviceAttribute, calibrationDevice.get());
    destData = stateblob::encode(xml->toString(juce::XmlElement::TextFormat().singleLine()));
}

void ChorusPlovanProcessor::noteRefusedState(const juce::String& reason)
{
    // The reason only: a session's state may hold what its owner would not
    // hand on with a support log.
    const juce::ScopedLock logLock(diagnostics.getWriteLock());
    diagnostics.write("WARN  saved state refused, settings kept: " + reason);
}

void ChorusPlovanProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0)
    {
        noteRefusedState("no bytes");
        return;
    }
    const auto parsed = stateblob::parse(data, (size_t) sizeInBytes);
    if (!parsed.xml.has_value())
    {
        noteRefusedState(parsed.refusal);
        return;
    }
    const auto& xml = *parsed.xml;
    const auto stateType = valueTreeState.state.getType().toString();
    if (!sameTag(xml.root.tag, std::string_view(stateType.toRawUTF8(), stateType.getNumBytesAsUTF8())))
    {
        noteRefusedState("a root element other than " + stateType);
        return;
    }

    // A name from a shared session: paired, patched and capped so that the
    // next save loads again (ExternalNames.h).
    if (const auto* device = stateblob::findAttribute(xml.root, deviceAttribute))
        calibrationDevice.set(names::clean(stateblob::decodeAttributeValue(device->value)));
    else
        calibrationDevice.set({});

    // Build the new tree from the parameters we know, not from the blob: a value
    // that is missing or not a finite number returns to the default (JUCE's
    // replaceState would keep the current value), and stored values are
    // clamped into range. Other attributes and elements of the blob are
    // dropped: nothing reads them, and carrying them on would make every later
    // save as large, and its restore as slow, as the largest blob ever loaded.
    juce::ValueTree restored(valueTreeState.state.getType());

    // Children in the order the current tree has them, so that a restored
    // state saves back byte for byte.
    juce::StringArray order;
    for (const auto& child : valueTreeState.state)
        if (child.hasType(paramTag))
            order.addIfNotAlreadyThere(child.getProperty(idAttribute).toString());
    order.addArray(params::allIds());
    order.removeDuplicates(false);

    const auto stored = storedValuesById(xml, order);
    for (const auto& id : order)
    {
        auto* parameter = valueTreeState.getParameter(id);
        if (parameter == nullptr)
            continue;
        const auto& range = parameter->getNormalisableRange();
        double value = range.convertFrom0to1(parameter->getDefaultValue());
        if (const auto found = stored.find(id); found != stored.end())
            if (const auto storedPlain = storedValue(found->second))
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
