// The embedded device table and the rules that turn its rows into entries.
#include "plugin/CalibrationTable.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using chorusplovan::CalibrationEntry;
using chorusplovan::CalibrationTable;

namespace {
// Entries are looked up by position (first, 15, 16, 25, last), so reordering or inserting rows in
// the embedded document breaks these checks even when every value is right. The exact list sizes
// must be updated along with the document.
TEST(CalibrationTable, EmbeddedDocument)
{
    const auto table = CalibrationTable::fromEmbeddedResource();
    // ASSERT rather than EXPECT, because the fixed indices below would read past the end of a
    // shorter list.
    ASSERT_EQ(table.interfaces.size(), 54u);
    ASSERT_EQ(table.preamps.size(), 39u);
    EXPECT_DOUBLE_EQ(table.interfaceDefaultDbu, 13.0);
    EXPECT_DOUBLE_EQ(table.preampDefaultDbu, 23.2);

    const auto& first = table.interfaces.front();
    EXPECT_EQ(first.brand, "Focusrite");
    EXPECT_EQ(first.model, "Scarlett 2i2");
    EXPECT_EQ(first.generation, "3rd Gen");
    EXPECT_TRUE(first.hasLevel);
    EXPECT_DOUBLE_EQ(first.level, 12.5);
    EXPECT_EQ(first.confidence, "high");
    // Only the presence of a source is checked, so its wording can change without touching this
    // test.
    EXPECT_FALSE(first.source.isEmpty());

    // A dBV level converted to dBu, since the dBu key is null.
    const auto& ur22c = table.interfaces[15];
    EXPECT_EQ(ur22c.model, "UR22C");
    EXPECT_TRUE(ur22c.hasLevel);
    // 0 dBV is taken as 2.218 dBu, so 11.218 corresponds to 9 dBV. EXPECT_DOUBLE_EQ allows the few
    // units of rounding that the addition can leave.
    EXPECT_DOUBLE_EQ(ur22c.level, 11.218);
    EXPECT_TRUE(ur22c.hasMic);
    EXPECT_DOUBLE_EQ(ur22c.micDbu, 6.0);
    EXPECT_TRUE(ur22c.approximate);

    // Three interfaces have only a mic level.
    int micOnly = 0;
    // A mic level never stands in for the missing level: such an entry keeps hasLevel false, and
    // its value is found in micDbu alone.
    for (const auto& entry : table.interfaces)
        micOnly += (!entry.hasLevel && entry.hasMic) ? 1 : 0;
    EXPECT_EQ(micOnly, 3);
    EXPECT_FALSE(table.interfaces[16].hasLevel);
    EXPECT_DOUBLE_EQ(table.interfaces[16].micDbu, -4.0);

    for (const auto& entry : table.preamps)
    {
        EXPECT_TRUE(entry.isPreamp);
        EXPECT_TRUE(entry.generation.isEmpty());
        EXPECT_TRUE(entry.hasLevel) << entry.model;
    }
    EXPECT_EQ(table.preamps.back().model, "MA-2.2 / MA-1.1");
    // Levels may be negative, so neither the sign nor a zero can mark a missing level; hasLevel
    // does that.
    EXPECT_DOUBLE_EQ(table.preamps[25].level, -10.0); // Tube-Tech MP 2A
    for (const auto& entry : table.interfaces)
        EXPECT_FALSE(entry.isPreamp);
}

// One document per case: a base row with one change, and whether the table survives.
TEST(CalibrationTable, RowRules)
{
    using json = nlohmann::json;
    const json base = {{"brand", "B"},         {"model", "M"},         {"generation", "G"}, {"di_dbu", 10.5},
                       {"approximate", false}, {"confidence", "high"}, {"source", "S"}};

    struct Row
    {
        const char* what;
        // Edits a copy of the base row in place; it may even replace the whole value, as the last
        // case does.
        std::function<void(json&)> change;
        bool kept;
        // Both are compared only when kept is true; rejected rows carry false and 0.0 as fillers.
        bool hasLevel;
        double level;
    };
    const Row rows[] = {
        {"plain row", [](json&) {}, true, true, 10.5},
        {"integer level", [](json& r) { r["di_dbu"] = 12; }, true, true, 12.0},
        {"di_dbu wins over max_input_dbu", [](json& r) { r["max_input_dbu"] = 3.0; }, true, true, 10.5},
        {"null di_dbu falls through to hiz_dbu",
         [](json& r) {
             // Two fallbacks are present, which also fixes their order: hiz_dbu gives 7.0, while
             // hiz_dbv would have given 1.0 + 2.218 = 3.218.
             r["di_dbu"] = nullptr;
             r["hiz_dbu"] = 7.0;
             r["hiz_dbv"] = 1.0;
         },
         true, true, 7.0},
        {"hiz_dbv converts to dBu",
         [](json& r) {
             r.erase("di_dbu");
             r["hiz_dbv"] = 0.0;
         },
         true, true, 2.218},
        {"no level key", [](json& r) { r.erase("di_dbu"); }, true, false, 0.0},
        {"missing texts are empty",
         [](json& r) {
             // Absent keys are accepted, unlike the null brand and the textual approximate below,
             // which reject the row.
             r.erase("brand");
             r.erase("generation");
             r.erase("approximate");
         },
         true, true, 10.5},
        {"unknown keys are ignored", [](json& r) { r["type"] = 5; }, true, true, 10.5},
        {"brand null", [](json& r) { r["brand"] = nullptr; }, false, false, 0.0},
        {"model as a number", [](json& r) { r["model"] = 5; }, false, false, 0.0},
        {"approximate as text", [](json& r) { r["approximate"] = "true"; }, false, false, 0.0},
        {"level as text", [](json& r) { r["di_dbu"] = "12"; }, false, false, 0.0},
        {"mic level as text", [](json& r) { r["mic_dbu"] = "x"; }, false, false, 0.0},
        {"row not an object",
         [](json& r) {
             r = json::array({1, 2});
         },
         false, false, 0.0},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        json changed = base;
        row.change(changed);
        // The changed row follows an intact one, and the preamps hold only an intact one, so any
        // loss beyond the changed row is visible.
        const json document = {{"interfaces", json::array({base, changed})}, {"preamps", json::array({base})}};
        const auto table = CalibrationTable::parse(document.dump());
        if (!row.kept)
        {
            // One bad row empties both lists.
            EXPECT_TRUE(table.interfaces.empty());
            EXPECT_TRUE(table.preamps.empty());
            // Nothing is left to index, so the entry checks below must be skipped.
            continue;
        }
        ASSERT_EQ(table.interfaces.size(), 2u);
        ASSERT_EQ(table.preamps.size(), 1u);
        const auto& entry = table.interfaces[1];
        EXPECT_EQ(entry.hasLevel, row.hasLevel);
        EXPECT_DOUBLE_EQ(entry.level, row.level);
        EXPECT_FALSE(entry.isPreamp);
        // The same base row sits in both lists, so the flag comes from the list a row is in, not
        // from its content.
        EXPECT_TRUE(table.preamps[0].isPreamp);
    }
}

TEST(CalibrationTable, DocumentRules)
{
    struct Row
    {
        const char* what;
        const char* text;
        size_t interfaces;
        // Expected after parsing; 13.0 and 23.2 are what remains when the document supplies no
        // usable value.
        double interfaceDefault, preampDefault;
    };
    // A row of {} counts as an entry, and a missing preamps list does not discard the interfaces.
    // In the last case the fallbacks take effect one by one: 4 is already stored when "x" fails,
    // so it stays, the preamp default remains 23.2, and the interface list ends up empty.
    const Row rows[] = {
        {"not JSON", "{", 0, 13.0, 23.2},
        {"comments are not JSON", "{ /* c */ \"interfaces\": [] }", 0, 13.0, 23.2},
        {"root not an object", "[]", 0, 13.0, 23.2},
        {"no meta keeps the defaults", R"({"interfaces": [{"model": "A"}]})", 1, 13.0, 23.2},
        {"meta without fallbacks", R"({"_meta": {"purpose": "x"}, "interfaces": [{}]})", 1, 13.0, 23.2},
        {"fallbacks read",
         R"({"_meta": {"default_fallback_values": {"interface_default_dbu": 9, "preamp_default_dbu": 1.5}}})", 0, 9.0,
         1.5},
        {"null fallback keeps the default",
         R"({"_meta": {"default_fallback_values": {"interface_default_dbu": null, "preamp_default_dbu": 2}}})", 0, 13.0,
         2.0},
        {"a bad second fallback keeps the first",
         R"({"interfaces": [{}], "_meta": {"default_fallback_values": {"interface_default_dbu": 4, "preamp_default_dbu": "x"}}})",
         0, 4.0, 23.2},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Malformed text must come back as a table, not as an exception, which would fail the test
        // here.
        const auto table = CalibrationTable::parse(row.text);
        EXPECT_EQ(table.interfaces.size(), row.interfaces);
        EXPECT_DOUBLE_EQ(table.interfaceDefaultDbu, row.interfaceDefault);
        EXPECT_DOUBLE_EQ(table.preampDefaultDbu, row.preampDefault);
    }
}
} // namespace
