// Preset files come from the user's folder and from other users: any bytes
// must give a preset or "change nothing", never a crash or a hang; values that
// are applied lie in 0 ... 1; the name is as cleaning leaves it; and a preset
// written back from what was read reads the same again and writes the same
// bytes.
#include "editor/PresetFileNames.h"
#include "editor/PresetFiles.h"
#include "plugin/ExternalNames.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {
bool inRange(double value)
{
    return std::isfinite(value) && value >= 0.0 && value <= 1.0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace chorusplovan::presetfiles;
    const auto* bytes = reinterpret_cast<const char*>(data);
    const auto content = parsePreset(bytes, size);
    if (readPresetName(bytes, size) != content.name ||
        chorusplovan::names::clean(content.name, chorusplovan::presetnames::maxStoredNameCodePoints) != content.name)
        __builtin_trap();
    if (!content.values.has_value())
        return 0;
    if (!inRange(content.values->rate) || !inRange(content.values->depth))
        __builtin_trap();

    const auto text = presetFileText(content.name, content.values->rate, content.values->depth);
    const auto again = parsePreset(text.data(), text.size());
    if (!again.values.has_value() || again.name != content.name || again.values->rate != content.values->rate ||
        again.values->depth != content.values->depth)
        __builtin_trap();
    if (presetFileText(again.name, again.values->rate, again.values->depth) != text)
        __builtin_trap();
    return 0;
}
