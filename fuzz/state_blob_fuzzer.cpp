// State blobs come from hosts' saved projects, which users share and edit:
// setStateInformation must take any bytes without crashing or stalling, leave
// every parameter in range and the device name clean, and the state it ends
// with must save into bytes that a fresh processor restores exactly.
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>

namespace {
// Lives until the process ends, like the JUCE it needs (fuzz_support.h).
chorusplovan::ChorusPlovanProcessor* processor = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::startJuce();
    processor = new chorusplovan::ChorusPlovanProcessor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    processor->setStateInformation(data, static_cast<int>(size));
    fuzzsupport::checkProcessor(*processor);
    return 0;
}
