#include "plugin/PluginProcessor.h"

#include "plugin/AtomicFile.h"
#include "plugin/ExternalNames.h"
#include "shared/InputLimits.h"
#include "plugin/Parameters.h"
#include "plugin/UserFolders.h"

#include <cmath>

namespace chorusplovan {
namespace {
constexpr double minLevelDbu = -20.0;
constexpr double maxLevelDbu = 40.0;

// calibration.json is a handful of bytes; anything far larger is not ours.
constexpr juce::int64 maxCalibrationFileBytes = 64 * 1024;
constexpr int maxCalibrationJsonDepth = 16;
} // namespace

juce::File ChorusPlovanProcessor::getCalibrationFile() const
{
    if (calibrationFileOverride.getFullPathName().isNotEmpty())
        return calibrationFileOverride;
    return folders::product().getChildFile("calibration.json");
}

juce::File ChorusPlovanProcessor::getFirstRunFile() const
{
    return getCalibrationFile().getParentDirectory().getChildFile("first_run.json");
}

void ChorusPlovanProcessor::persistCalibration()
{
    auto* object = new juce::DynamicObject();
    const juce::var root(object);

    if (auto* source = valueTreeState.getParameter(params::calibrationSource))
        object->setProperty("source", juce::roundToInt(source->getValue()));
    if (auto* level = valueTreeState.getParameter(params::calibrationLevel))
        object->setProperty("level",
                            juce::jlimit(minLevelDbu, maxLevelDbu, (double) level->convertFrom0to1(level->getValue())));
    object->setProperty("device", calibrationDevice.get());

    // A failed write keeps the previous file; nothing is reported.
    replaceFileAtomically(getCalibrationFile(), juce::JSON::toString(root, true, 15));
}

void ChorusPlovanProcessor::restoreCalibration()
{
    const auto file = getCalibrationFile();
    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        return;
    if (file.getSize() > maxCalibrationFileBytes)
        return;

    const auto text = file.loadFileAsString();
    if (tarnwick::limits::jsonDepth(text.toRawUTF8(), text.getNumBytesAsUTF8(), maxCalibrationJsonDepth) < 0)
        return;

    const auto parsed = juce::JSON::parse(text);
    // JUCE counts arrays as objects too.
    if (!parsed.isObject() || parsed.isArray() || parsed.getDynamicObject() == nullptr)
        return;

    // Missing keys read as 0 and empty, numbers given as text are parsed.
    const int source = (int) parsed.getProperty("source", {});
    const double level = (double) parsed.getProperty("level", {});
    // JUCE's reader returns a character beyond U+FFFF, which its writer stores
    // as two \u escapes, as two separate halves: cleaning pairs them again.
    const auto device = names::clean(parsed.getProperty("device", {}).toString());

    if (!std::isfinite(level))
        return;

    if (auto* parameter = valueTreeState.getParameter(params::calibrationSource))
        parameter->setValueNotifyingHost(parameter->convertTo0to1(source > 0 ? 1.0f : 0.0f));
    if (auto* parameter = valueTreeState.getParameter(params::calibrationLevel))
        parameter->setValueNotifyingHost(
            parameter->convertTo0to1((float) juce::jlimit(minLevelDbu, maxLevelDbu, level)));
    calibrationDevice.set(device);
}
} // namespace chorusplovan
