// Saved states handed to the built VST3 and LV2 binaries through their real
// entry points (a component's setState, the LV2 state interface's restore),
// where the format wrapper reads framing of its own before the processor sees
// the bytes: the private-data trailer of the VST3 wrapper, the byte count in
// front of the LV2 wrapper's base64 text. The bytes end at an inaccessible
// page and the wrapper's heap copy of them ends at one too (plain build), so
// a read past them fails the test with a crash; a huge allocation shows in the
// allocation counter, an escaping exception as an abort. Every state refused,
// by a wrapper or by the processor, leaves one line in the diagnostics log.
#include "support/alloc_counter.h"
#include "support/guarded_bytes.h"
#include "support/wrapper_entry_points.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<std::uint8_t>;

constexpr float storedRate = 2.5f;  // what every case starts from
constexpr float craftedRate = 0.7f; // what every crafted state holds
constexpr const char* storedRateText = "2.5";
constexpr const char* craftedRateText = "0.7";
constexpr std::size_t juceMagicSize = 15;

// The processor's framing: magic "VC2!", the text length n, the text and a
// zero byte. A greedy blob claims far more text than it has and has no zero
// byte, so that its reader, told a larger size than the bytes, reads on.
Bytes processorBlob(bool greedy, const char* rate = craftedRateText)
{
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PARAMETERS lastCalibratedDeviceName=\"\">"
                             "<PARAM id=\"rate\" value=\"" +
                             std::string(rate) + "\"/></PARAMETERS>";
    const std::uint32_t n = greedy ? (1u << 20) : (std::uint32_t) text.size();
    Bytes blob{0x56, 0x43, 0x32, 0x21};
    for (int shift = 0; shift < 32; shift += 8)
        blob.push_back((std::uint8_t)(n >> shift));
    blob.insert(blob.end(), text.begin(), text.end());
    if (!greedy)
        blob.push_back(0);
    return blob;
}

void appendWord(Bytes& bytes, std::uint64_t word)
{
    for (int shift = 0; shift < 64; shift += 8)
        bytes.push_back((std::uint8_t)(word >> shift));
}

// JUCE's VST3 trailer: a zero word, the private data, their length and the
// identifier. `length` as stored, whether or not it is true.
Bytes withTrailer(Bytes bytes, const Bytes& privateData, std::uint64_t length, bool zeroWord = true)
{
    if (zeroWord)
        appendWord(bytes, 0);
    bytes.insert(bytes.end(), privateData.begin(), privateData.end());
    appendWord(bytes, length);
    const std::string magic = "JUCEPrivateData";
    bytes.insert(bytes.end(), magic.begin(), magic.end());
    return bytes;
}

// A trailer length that makes JUCE 7.0.5's wrapper tell the processor the
// state holds about 2 GB, written without a zero byte (which would end the
// processor's scan for the end of the text).
Bytes withWrappingTrailer(const Bytes& blob)
{
    const std::uint64_t total = blob.size() + 8 + juceMagicSize;
    for (std::uint64_t told = 0x7fff0000;; --told) // stays below 2^31: the size is passed on as an int
    {
        const std::uint64_t length = total - told - 2 * 8 - juceMagicSize; // wraps, as the wrapper's sum does
        bool noZeroByte = true;
        for (int shift = 0; shift < 64; shift += 8)
            noZeroByte = noZeroByte && ((length >> shift) & 0xff) != 0;
        if (noZeroByte)
            return withTrailer(blob, {}, length, false);
    }
}

float rateIn(const void* blob, std::size_t size)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary(blob, (int) size);
    if (xml == nullptr)
        return -1.0f;
    for (auto* param : xml->getChildWithTagNameIterator("PARAM"))
        if (param->getStringAttribute("id") == "rate")
            return (float) param->getDoubleAttribute("value");
    return -1.0f;
}

juce::String base64Of(const Bytes& bytes)
{
    return juce::MemoryBlock(bytes.data(), bytes.size()).toBase64Encoding();
}

std::string charactersOf(const juce::String& base64)
{
    return base64.fromFirstOccurrenceOf(".", false, false).toStdString();
}

enum class Outcome
{
    restored, // the crafted rate is read
    kept      // the state is refused, the rate before it stays and the log says so
};

// The lines of the diagnostics log in the test's HOME, which the two binaries share.
std::size_t logLines()
{
    std::ifstream log(std::string(std::getenv("HOME")) + "/.config/Logs/Tarnwick/Plovan-diagnostics.log");
    std::size_t lines = 0;
    for (std::string line; std::getline(log, line);)
        ++lines;
    return lines;
}

// One line for a refused state, none for a restored one.
void expectLogLines(std::size_t before, Outcome outcome)
{
    EXPECT_EQ(logLines() - before, outcome == Outcome::kept ? 1u : 0u);
}

struct Case
{
    std::string name;
    Bytes bytes;
    Outcome outcome;
};

std::string describe(const Case& c)
{
    return c.name + " (" + std::to_string(c.bytes.size()) + " bytes)";
}

// One instance of each binary for the whole program, gone before it exits.
class Binaries : public ::testing::Environment
{
public:
    void SetUp() override
    {
        vst3 = std::make_unique<wrapperentry::Vst3Component>(PLOVAN_VST3_BINARY);
        lv2 = std::make_unique<wrapperentry::Lv2Instance>(PLOVAN_LV2_BINARY, PLOVAN_LV2_BUNDLE);
    }
    void TearDown() override
    {
        lv2.reset();
        vst3.reset();
    }
    static inline std::unique_ptr<wrapperentry::Vst3Component> vst3;
    static inline std::unique_ptr<wrapperentry::Lv2Instance> lv2;
};
const auto* const binaries = ::testing::AddGlobalTestEnvironment(new Binaries());

wrapperentry::Vst3Component& vst3()
{
    return *Binaries::vst3;
}

wrapperentry::Lv2Instance& lv2()
{
    return *Binaries::lv2;
}

std::vector<Case> vst3Cases()
{
    const auto exact = processorBlob(false);
    const auto greedy = processorBlob(true);
    const Bytes bypassData = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const Bytes junk(16, 0x5a);
    const auto framed = [](const Bytes& blob) { return blob.size() + 2 * 8 + juceMagicSize; };
    return {
        {"without a trailer, as older JUCE wrappers wrote", exact, Outcome::restored},
        {"trailer as JUCE 7.0.5 writes it", withTrailer(exact, {}, 0), Outcome::restored},
        {"trailer with private data", withTrailer(exact, bypassData, bypassData.size()), Outcome::restored},
        {"greedy blob ended by the trailer's zero word", withTrailer(greedy, {}, 0), Outcome::restored},
        // The wrapper used to tell the processor the bytes were about 2 GB.
        {"trailer length wraps the size", withWrappingTrailer(greedy), Outcome::kept},
        {"trailer length the whole of the bytes", withTrailer(exact, {}, framed(exact)), Outcome::restored},
        {"trailer length one more than fits", withTrailer(exact, {}, exact.size() + 1), Outcome::restored},
        {"trailer length all ones", withTrailer(exact, {}, ~std::uint64_t{0}), Outcome::restored},
        {"trailer length undershoots its data", withTrailer(exact, junk, 8), Outcome::restored},
        {"trailer alone without its zero word", withTrailer({}, {}, 0, false), Outcome::kept},
        {"private data is all there is", withTrailer({}, junk, junk.size()), Outcome::kept},
    };
}

std::vector<Case> lv2Cases()
{
    const auto exact = processorBlob(false);
    const auto base64 = base64Of(exact);
    const auto chars = charactersOf(base64);
    Bytes padded = exact;
    padded.insert(padded.end(), 16, 0x5a);
    const auto paddedChars = charactersOf(base64Of(padded));
    const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const auto count = [&](long long n, const std::string& characters) {
        return text(std::to_string(n) + "." + characters);
    };
    const auto capacity = (long long) chars.size() * 6 / 8; // the most the characters can hold
    auto withZero = text(base64.toStdString());
    withZero.push_back(0);
    return {
        {"as the wrapper stores it, with the closing zero byte", withZero, Outcome::restored},
        {"as the wrapper stores it, without the zero byte", text(base64.toStdString()), Outcome::restored},
        {"greedy blob, exact count", text(base64Of(processorBlob(true)).toStdString()), Outcome::restored},
        {"count smaller than the data", count((long long) exact.size(), paddedChars), Outcome::restored},
        {"count cutting the blob short", count((long long) exact.size() - 5, chars), Outcome::kept},
        {"count -1", count(-1, chars), Outcome::kept},
        {"count 0", count(0, chars), Outcome::kept},
        {"count the characters can just hold", count(capacity, chars), Outcome::restored},
        {"count one more than the characters hold", count(capacity + 1, chars), Outcome::kept},
        {"count 2000000000", count(2000000000, chars), Outcome::kept},
        {"no dot", text(chars), Outcome::kept},
        {"empty", Bytes{}, Outcome::kept},
    };
}

// Allocations a restore of a state this small may make: the processor's own
// parsing, far below anything sized from an untrusted count.
constexpr std::size_t largestPlausibleAllocation = 1 << 20;

class Vst3StateTest : public ::testing::TestWithParam<bool>
{
};

TEST_P(Vst3StateTest, ReadsOnlyWithinTheStreamAndRestoresWellFormedStates)
{
    const bool sizeable = GetParam();
    const auto start = withTrailer(processorBlob(false, storedRateText), {}, 0);

    for (const auto& c : vst3Cases())
    {
        SCOPED_TRACE(describe(c));
        std::fprintf(stderr, "VST3 (%s stream): %s\n", sizeable ? "sizeable" : "plain", describe(c).c_str());
        ASSERT_EQ(vst3().setState(start.data(), start.size(), sizeable), Steinberg::kResultTrue);
        auto saved = vst3().getState();
        ASSERT_FLOAT_EQ(rateIn(saved.data(), saved.size()), storedRate);

        const testsupport::GuardedBytes guarded(c.bytes.data(), c.bytes.size());
        const auto linesBefore = logLines();
        {
            const testsupport::ScopedGuardedAllocations heapCopy(c.bytes.size());
            vst3().setState(guarded.data(), guarded.size(), sizeable);
        }
        expectLogLines(linesBefore, c.outcome);
        saved = vst3().getState();
        EXPECT_FLOAT_EQ(rateIn(saved.data(), saved.size()), c.outcome == Outcome::restored ? craftedRate : storedRate);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, Vst3StateTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Sizeable" : "Plain"; });

TEST(Lv2StateTest, ReadsOnlyWithinTheStringAllocatesNoMoreThanItAndRestoresWellFormedStates)
{
    const auto startText = base64Of(processorBlob(false, storedRateText)).toStdString();

    for (const auto& c : lv2Cases())
    {
        SCOPED_TRACE(describe(c));
        std::fprintf(stderr, "LV2: %s\n", describe(c).c_str());
        ASSERT_EQ(lv2().restore(startText.c_str(), startText.size() + 1), LV2_STATE_SUCCESS);
        juce::MemoryBlock saved;
        ASSERT_TRUE(saved.fromBase64Encoding(lv2().store()));
        ASSERT_FLOAT_EQ(rateIn(saved.getData(), saved.getSize()), storedRate);

        const testsupport::GuardedBytes guarded(c.bytes.data(), c.bytes.size());
        LV2_State_Status status;
        std::size_t largest = 0;
        const auto linesBefore = logLines();
        {
            // The decoded block is as large as the count says: guard that size.
            const auto text = juce::String(std::string(c.bytes.begin(), c.bytes.end()));
            const auto declared = text.upToFirstOccurrenceOf(".", false, false).getLargeIntValue();
            const testsupport::ScopedGuardedAllocations heapCopy(declared > 0 ? (std::size_t) declared : 0);
            const testsupport::ScopedAllocCounter counter;
            status = lv2().restore(guarded.data(), guarded.size());
            largest = counter.largestRequest();
        }
        EXPECT_LE(largest, largestPlausibleAllocation);
        expectLogLines(linesBefore, c.outcome);
        ASSERT_TRUE(saved.fromBase64Encoding(lv2().store()));
        if (c.outcome == Outcome::restored)
        {
            EXPECT_EQ(status, LV2_STATE_SUCCESS);
            EXPECT_FLOAT_EQ(rateIn(saved.getData(), saved.getSize()), craftedRate);
        }
        else
            EXPECT_FLOAT_EQ(rateIn(saved.getData(), saved.getSize()), storedRate);
    }
}

// What the wrappers save restores through them: the VST3 state with its
// trailer, the LV2 string as the wrapper stores it.
TEST(WrapperRoundTripTest, SavedStatesRestoreThroughTheirWrapper)
{
    const auto crafted = processorBlob(false);
    ASSERT_EQ(vst3().setState(crafted.data(), crafted.size(), true), Steinberg::kResultTrue);
    const auto vst3Saved = vst3().getState();
    ASSERT_GT(vst3Saved.size(), crafted.size()); // the wrapper's trailer follows the processor's blob
    const auto craftedText = base64Of(crafted).toStdString();
    ASSERT_EQ(lv2().restore(craftedText.c_str(), craftedText.size() + 1), LV2_STATE_SUCCESS);
    const auto lv2Saved = lv2().store();

    const auto start = processorBlob(false, storedRateText);
    const auto startText = base64Of(start).toStdString();
    for (const bool sizeable : {true, false})
    {
        vst3().setState(start.data(), start.size(), true);
        const testsupport::GuardedBytes guarded(vst3Saved.data(), vst3Saved.size());
        EXPECT_EQ(vst3().setState(guarded.data(), guarded.size(), sizeable), Steinberg::kResultTrue);
        const auto again = vst3().getState();
        EXPECT_EQ(again, vst3Saved);
        EXPECT_FLOAT_EQ(rateIn(again.data(), again.size()), craftedRate);
    }
    lv2().restore(startText.c_str(), startText.size() + 1);
    const testsupport::GuardedBytes guarded(lv2Saved.data(), lv2Saved.size());
    EXPECT_EQ(lv2().restore(guarded.data(), guarded.size()), LV2_STATE_SUCCESS);
    EXPECT_EQ(lv2().store(), lv2Saved);
}
// States of earlier versions (the state fuzzer's seeds) restore alike through
// every door: the VST3 wrapper with JUCE's trailer and without, and the LV2
// wrapper; what each saves afterwards holds the same processor state.
TEST(WrapperRoundTripTest, EarlierStatesRestoreAlikeThroughEveryDoor)
{
    const auto seeds = juce::File(PLOVAN_STATE_SEEDS).findChildFiles(juce::File::findFiles, false, "*.state");
    ASSERT_FALSE(seeds.isEmpty());
    const auto start = processorBlob(false, storedRateText);
    const auto startText = base64Of(start).toStdString();
    for (const auto& seed : seeds)
    {
        SCOPED_TRACE(seed.getFileName());
        juce::MemoryBlock read;
        ASSERT_TRUE(seed.loadFileAsData(read));
        const Bytes blob(static_cast<const std::uint8_t*>(read.getData()),
                         static_cast<const std::uint8_t*>(read.getData()) + read.getSize());

        std::vector<Bytes> saved;
        for (const auto& bytes : {blob, withTrailer(blob, {}, 0)})
        {
            vst3().setState(start.data(), start.size(), true);
            const testsupport::GuardedBytes guarded(bytes.data(), bytes.size());
            vst3().setState(guarded.data(), guarded.size(), true);
            auto state = vst3().getState();
            state.resize(state.size() - (2 * 8 + juceMagicSize)); // the processor's part
            saved.push_back(state);
        }
        lv2().restore(startText.c_str(), startText.size() + 1);
        auto text = base64Of(blob).toStdString();
        text.push_back('\0');
        const testsupport::GuardedBytes guarded(text.data(), text.size());
        lv2().restore(guarded.data(), guarded.size());
        juce::MemoryBlock decoded;
        ASSERT_TRUE(decoded.fromBase64Encoding(lv2().store()));
        saved.emplace_back(static_cast<const std::uint8_t*>(decoded.getData()),
                           static_cast<const std::uint8_t*>(decoded.getData()) + decoded.getSize());

        EXPECT_EQ(saved[0], saved[1]);
        EXPECT_EQ(saved[0], saved[2]);
    }
}
} // namespace
