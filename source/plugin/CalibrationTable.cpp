/*
 * Turns the JSON calibration table compiled into the plug-in into two lists of entries and two
 * fallback levels. The helpers check the type of each value they read and throw on a mismatch, and
 * the single catch in parse turns any such fault into empty lists. Rows are read before the
 * fallback levels, so a fault in a row leaves both defaults as the header sets them. Entries keep
 * the order of the document.
 */
#include "plugin/CalibrationTable.h"

#include "BinaryData.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace chorusplovan {
namespace {
using json = nlohmann::json;

// A missing key gives an empty text, but a key that is there with null throws, because null is not
// a string; the numeric keys are more lenient and go through isPresent.
juce::String optionalText(const json& row, const char* key)
{
    if (!row.contains(key))
        return {};
    const auto& value = row.at(key);
    if (!value.is_string())
        throw std::invalid_argument(std::string("calibration row: \"") + key + "\" is not a text");
    return juce::String::fromUTF8(value.get_ref<const std::string&>().c_str());
}

// Null counts as absent here. The contains test must come first, since at() throws for a missing
// key.
bool isPresent(const json& row, const char* key)
{
    return row.contains(key) && !row.at(key).is_null();
}

// Call it after isPresent: a missing key or a null throws here, and that would empty both lists.
double numberAt(const json& row, const char* key)
{
    const auto& value = row.at(key);
    if (!value.is_number())
        throw std::invalid_argument(std::string("calibration row: \"") + key + "\" is not a number");
    return value.get<double>();
}

CalibrationEntry parseEntry(const json& row, bool isPreamp)
{
    if (!row.is_object())
        throw std::invalid_argument("calibration row is not an object");

    CalibrationEntry entry;
    entry.brand = optionalText(row, "brand");
    entry.model = optionalText(row, "model");
    entry.generation = optionalText(row, "generation");
    entry.isPreamp = isPreamp;

    if (row.contains("approximate"))
    {
        if (!row.at("approximate").is_boolean())
            throw std::invalid_argument("calibration row: \"approximate\" is not true or false");
        entry.approximate = row.at("approximate").get<bool>();
    }

    entry.confidence = optionalText(row, "confidence");
    entry.source = optionalText(row, "source");

    // The first level key that holds a value wins; dBV levels are converted to dBu.
    struct LevelKey
    {
        const char* key;
        double offsetToDbu;
    };
    static constexpr LevelKey levelKeys[] = {
        {"di_dbu", 0.0}, {"max_input_dbu", 0.0}, {"hiz_dbu", 0.0}, {"hiz_dbv", 2.218}};
    for (const auto& candidate : levelKeys)
    {
        if (isPresent(row, candidate.key))
        {
            // For example, a row with "di_dbu" null and "hiz_dbv" 10 skips the null and stores
            // 12.218. Zero is a valid level, so hasLevel, not the number, tells whether one was
            // given.
            entry.level = numberAt(row, candidate.key) + candidate.offsetToDbu;
            entry.hasLevel = true;
            break;
        }
    }

    if (isPresent(row, "mic_dbu"))
    {
        entry.micDbu = numberAt(row, "mic_dbu");
        entry.hasMic = true;
    }

    return entry;
}

void appendRows(const json& root, const char* key, bool isPreamp, std::vector<CalibrationEntry>& into)
{
    if (!root.contains(key))
        return;
    const auto& rows = root.at(key);
    if (!rows.is_array())
        throw std::invalid_argument(std::string("calibration table: \"") + key + "\" is not a list");
    for (const auto& row : rows)
        into.push_back(parseEntry(row, isPreamp));
}

// Leaves the target untouched when the key is absent or null. A value of another type throws,
// which also clears the lists already read.
void readDefault(const json& fallbacks, const char* key, double& into)
{
    if (isPresent(fallbacks, key))
        into = numberAt(fallbacks, key);
}
} // namespace

juce::String CalibrationEntry::displayName() const
{
    auto name = brand + " " + model;
    if (generation.isNotEmpty())
        name << " (" << generation << ")";
    return name;
}

CalibrationTable CalibrationTable::parse(std::string_view text)
{
    CalibrationTable table;
    try
    {
        // The last two arguments make malformed text throw, so it reaches the catch below, and
        // make comments in the JSON a syntax error.
        const auto root = json::parse(text.begin(), text.end(), nullptr, true, false);
        if (!root.is_object())
            return table;

        appendRows(root, "interfaces", false, table.interfaces);
        appendRows(root, "preamps", true, table.preamps);

        if (root.contains("_meta") && root.at("_meta").is_object())
        {
            const auto& meta = root.at("_meta");
            if (meta.contains("default_fallback_values") && meta.at("default_fallback_values").is_object())
            {
                const auto& fallbacks = meta.at("default_fallback_values");
                readDefault(fallbacks, "interface_default_dbu", table.interfaceDefaultDbu);
                readDefault(fallbacks, "preamp_default_dbu", table.preampDefaultDbu);
            }
        }
    }
    catch (const std::exception&)
    {
        // One bad row empties the whole table: a half-read list would offer
        // devices in a misleading order or with the wrong neighbours.
        table.interfaces.clear();
        table.preamps.clear();
    }
    return table;
}

CalibrationTable CalibrationTable::fromEmbeddedResource()
{
    // The size is passed explicitly, so parsing does not depend on a terminating zero.
    return parse(std::string_view(BinaryData::interface_calibration_table_json,
                                  (size_t) BinaryData::interface_calibration_table_jsonSize));
}
} // namespace chorusplovan
