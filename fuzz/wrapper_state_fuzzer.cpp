// Saved states reach the plug-in through a format wrapper, which reads framing
// of its own before the processor sees the bytes: the private-data trailer at
// the end of a VST3 state, the byte count in front of an LV2 state string.
// Any bytes a host hands over must be read only within themselves, allocate
// nothing far beyond their size and never abort the host. The built VST3 and
// LV2 binaries (the main build's) take each input through their real entry
// points. They are not instrumented, so this program runs without
// AddressSanitizer, on the tests' counting allocator instead: the input ends
// at an inaccessible page, so does the wrapper's heap copy of it (or the block
// the LV2 count sizes), and the largest allocation made meanwhile is checked.
//
// The first byte chooses the door: VST3 with a stream that tells its size,
// VST3 with one that does not, LV2 with or without the string's closing zero.
#include "private_home.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/guarded_bytes.h"
#include "tests/support/wrapper_entry_points.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {
// Live until the process ends, as a host keeps its plug-ins.
wrapperentry::Vst3Component* vst3 = nullptr;
wrapperentry::Lv2Instance* lv2 = nullptr;

// What reading a state this small may allocate: the processor's parsing and
// the wrapper's copies, far below any size taken from an untrusted count.
std::size_t allocationLimitFor(std::size_t size)
{
    return (std::size_t{1} << 20) + 8 * size;
}

// The size of the block the LV2 wrapper decodes into: the count before the dot.
std::size_t declaredCount(const std::vector<std::uint8_t>& text)
{
    std::size_t count = 0;
    for (const auto c : text)
    {
        if (c < '0' || c > '9' || count > (std::size_t{1} << 40))
            break;
        count = count * 10 + (std::size_t)(c - '0');
    }
    return count;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::usePrivateHome();
    // The plug-ins' update checks go nowhere.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        ::setenv(name, "http://127.0.0.1:9", 1);
    vst3 = new wrapperentry::Vst3Component(PLOVAN_VST3_BINARY);
    lv2 = new wrapperentry::Lv2Instance(PLOVAN_LV2_BINARY, PLOVAN_LV2_BUNDLE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int door = data[0] & 3;
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    if (door == 3)
        bytes.push_back(0);
    const testsupport::GuardedBytes guarded(bytes.data(), bytes.size());

    std::size_t largest = 0;
    {
        const testsupport::ScopedGuardedAllocations heapCopy(door < 2 ? bytes.size() : declaredCount(bytes));
        const testsupport::ScopedAllocCounter counter;
        if (door < 2)
            vst3->setState(guarded.data(), guarded.size(), door == 0);
        else
            lv2->restore(guarded.data(), guarded.size());
        largest = counter.largestRequest();
    }
    if (largest > allocationLimitFor(bytes.size()))
        __builtin_trap();

    // The instance still saves a state of the processor's framing.
    if (door < 2 ? vst3->getState().size() < 8 : lv2->store().empty())
        __builtin_trap();
    return 0;
}
