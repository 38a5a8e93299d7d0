// calibration.json sits in the user's folder, where anything may have edited
// or cut it short: a new processor reads it while it is constructed, and must
// take any bytes without crashing, with every parameter in range, a clean
// device name and a state that a fresh processor restores exactly; what it
// writes back reads again as the same calibration.
#include "fuzz_support.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {
juce::File calibrationFile;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::startJuce();
    calibrationFile = chorusplovan::ChorusPlovanProcessor().getCalibrationFile();
    if (!calibrationFile.getParentDirectory().createDirectory())
        __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (!calibrationFile.replaceWithData(data, size))
        __builtin_trap();
    chorusplovan::ChorusPlovanProcessor processor;
    fuzzsupport::checkProcessor(processor);

    processor.persistCalibration();
    chorusplovan::ChorusPlovanProcessor reader;
    const auto plain = [](chorusplovan::ChorusPlovanProcessor& p, const char* id) {
        return p.valueTreeState.getRawParameterValue(id)->load();
    };
    namespace params = chorusplovan::params;
    // The level goes through text in dBu and back through the parameter's
    // range: equal to far below anything audible, not to the bit.
    if (reader.calibrationDevice.get() != processor.calibrationDevice.get() ||
        plain(reader, params::calibrationSource) != plain(processor, params::calibrationSource) ||
        std::abs(plain(reader, params::calibrationLevel) - plain(processor, params::calibrationLevel)) > 1e-4f)
        __builtin_trap();
    return 0;
}
