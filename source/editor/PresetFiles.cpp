#include "editor/PresetFiles.h"

#include "editor/PresetFileNames.h"
#include "plugin/ExternalNames.h"
#include "shared/InputLimits.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>

#if !JUCE_WINDOWS
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace chorusplovan::presetfiles {
namespace {
using json = nlohmann::json;

// A preset nests two levels; this leaves room for foreign keys while keeping
// far below anything that could hurt a parser.
constexpr int maxJsonDepth = 32;

// nullopt: present but not a finite number (booleans are not numbers).
std::optional<double> valueOrMissing(const json& params, const char* key)
{
    const auto found = params.find(key);
    if (found == params.end())
        return missingValue;
    if (!found->is_number())
        return std::nullopt;
    const double v = found->get<double>();
    if (!std::isfinite(v))
        return std::nullopt;
    return juce::jlimit(0.0, 1.0, v);
}

std::optional<PresetValues> valuesOf(const json& root)
{
    const auto params = root.find("params");
    if (params == root.end() || !params->is_object())
        return std::nullopt;

    const auto rate = valueOrMissing(*params, "rate");
    const auto depth = valueOrMissing(*params, "depth");
    if (!rate || !depth)
        return std::nullopt;
    return PresetValues{*rate, *depth};
}

juce::String nameOf(const json& root)
{
    const auto name = root.find("name");
    if (name == root.end() || !name->is_string())
        return {};
    const auto& text = name->get_ref<const std::string&>();
    return names::clean(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())),
                        presetnames::maxStoredNameCodePoints);
}

#if !JUCE_WINDOWS
// Opening without blocking and checking the opened descriptor (not the path)
// keeps a FIFO, a device or a file swapped in meanwhile from hanging the host.
std::optional<juce::MemoryBlock> readRegularFile(const juce::File& file)
{
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;

    std::optional<juce::MemoryBlock> result;
    struct stat info
    {
    };
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
        static_cast<std::size_t>(info.st_size) <= maxPresetBytes)
    {
        // One byte more than allowed tells a file that grew after fstat.
        juce::MemoryBlock bytes(maxPresetBytes + 1);
        std::size_t total = 0;
        for (;;)
        {
            const auto n = ::read(fd, static_cast<char*>(bytes.getData()) + total, bytes.getSize() - total);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                if (n == 0 && total <= maxPresetBytes)
                {
                    bytes.setSize(total);
                    result = std::move(bytes);
                }
                break;
            }
            total += static_cast<std::size_t>(n);
            if (total > maxPresetBytes)
                break;
        }
    }
    ::close(fd);
    return result;
}
#else
std::optional<juce::MemoryBlock> readRegularFile(const juce::File& file)
{
    if (!file.existsAsFile() || file.getSize() > static_cast<juce::int64>(maxPresetBytes))
        return std::nullopt;
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes) || bytes.getSize() > maxPresetBytes)
        return std::nullopt;
    return bytes;
}
#endif

bool writeWholeFile(const juce::File& file, const std::string& text)
{
    {
        juce::FileOutputStream out(file, 16384);
        if (out.failedToOpen())
            return false;
        // The name is fresh, but never trust that the file is empty.
        out.setPosition(0);
        out.truncate();
        const bool written = out.write(text.data(), text.size());
        out.flush();
        if (!written || !out.getStatus().wasOk())
            return false;
    }
    // The stream takes a short write (a full disk) for success: only the size
    // on disk tells, and a cut-off file must never replace a whole one.
    return file.getSize() == static_cast<juce::int64>(text.size());
}
} // namespace

PresetContent parsePreset(const char* data, std::size_t size)
{
    if (data == nullptr || size == 0 || size > maxPresetBytes)
        return {};
    // nlohmann's parser keeps its own stack, but a depth far beyond any
    // preset is refused before it builds a tree of it.
    if (tarnwick::limits::jsonDepth(data, size, maxJsonDepth) < 0)
        return {};

    const auto root = json::parse(data, data + size, nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return {};
    return {nameOf(root), valuesOf(root)};
}

juce::String readPresetName(const char* data, std::size_t size)
{
    return parsePreset(data, size).name;
}

std::optional<juce::MemoryBlock> readPresetFile(const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return std::nullopt;
    return readRegularFile(file);
}

std::optional<juce::String> listedPresetName(const juce::File& file)
{
    const auto bytes = readPresetFile(file);
    if (!bytes)
        return std::nullopt;
    const auto name = readPresetName(static_cast<const char*>(bytes->getData()), bytes->getSize());
    return name.isNotEmpty() ? name : file.getFileNameWithoutExtension();
}

std::string presetFileText(const juce::String& name, double rate, double depth)
{
    // std::map keeps the keys sorted: "name", "params"; "depth", "rate".
    json root;
    root["name"] = name.toStdString();
    root["params"]["depth"] = depth;
    root["params"]["rate"] = rate;
    return root.dump(2, ' ', false, json::error_handler_t::replace);
}

bool writePresetFile(const juce::File& target, const std::string& text)
{
    if (target.getFullPathName().isEmpty() || target.isDirectory())
        return false;

    const auto temporary = presetnames::fileDirectlyIn(target.getParentDirectory(), presetnames::temporaryFileName());
    if (temporary == juce::File())
        return false;

    // rename(2) within one folder: a reader sees the old file or the new one.
    if (writeWholeFile(temporary, text) && temporary.replaceFileIn(target))
        return true;

    temporary.deleteFile();
    return false;
}
} // namespace chorusplovan::presetfiles
