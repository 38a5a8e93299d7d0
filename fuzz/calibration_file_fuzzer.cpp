// calibration.json sits in the user's folder, where anything may have edited
// or cut it short: a new processor reads it while it is constructed, and must
// take any bytes without crashing, with every parameter in range, a clean
// device name and a state that a fresh processor restores exactly.
#include "fuzz_support.h"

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
    return 0;
}
