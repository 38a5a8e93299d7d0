// The embedded resource table.
#include "BinaryData.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <nlohmann/json.hpp>

#include <cstring>

namespace {
// Fixes the order of the table as well as its contents, because names and original file names are
// matched by the same index.
TEST(EmbeddedResources, TableAndLookup)
{
    struct Row
    {
        const char* name;
        const char* file;
    };
    const Row rows[] = {
        {"PedalBackground_png", "PedalBackground.png"},
        {"PedalBackgroundOff_png", "PedalBackgroundOff.png"},
        {"KnobIsolated_png", "KnobIsolated.png"},
        {"interface_calibration_table_json", "interface_calibration_table.json"},
        {"classic_chorus_preset", "classic_chorus.preset"},
        {"deep_warble_preset", "deep_warble.preset"},
        {"subtle_double_preset", "subtle_double.preset"},
    };
    // Stops the test if the table has another length, since the loop reads both lists by index up
    // to 7.
    ASSERT_EQ(BinaryData::namedResourceListSize, 7);
    for (int i = 0; i < 7; ++i)
    {
        SCOPED_TRACE(rows[i].name);
        EXPECT_STREQ(BinaryData::namedResourceList[i], rows[i].name);
        EXPECT_STREQ(BinaryData::originalFilenames[i], rows[i].file);
        EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename(rows[i].name), rows[i].file);

        // Starts at -1 so that a lookup which forgets to set the size is caught by the check for a
        // positive one.
        int size = -1;
        const char* data = BinaryData::getNamedResource(rows[i].name, size);
        ASSERT_NE(data, nullptr);
        EXPECT_GT(size, 0);
        // The byte just past the reported size is readable and zero, so text resources can also be
        // used as C strings; size itself does not count it.
        EXPECT_EQ(data[size], 0) << "a zero byte follows every resource";
    }

    int size = -1;
    // An unknown name gives a null pointer and also resets the size to 0, so the -1 from above
    // must not survive.
    EXPECT_EQ(BinaryData::getNamedResource("no_such_resource", size), nullptr);
    EXPECT_EQ(size, 0);
    size = -1;
    EXPECT_EQ(BinaryData::getNamedResource("", size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(BinaryData::getNamedResourceOriginalFilename("no_such_resource"), nullptr);
}

// The exact byte counts make any edit to an embedded preset show up here, even one that leaves the
// parsed values as they were.
TEST(EmbeddedResources, FactoryPresets)
{
    struct Row
    {
        const char* resource;
        int bytes;
        const char* name;
        double rate, depth;
    };
    const Row rows[] = {
        {"classic_chorus_preset", 80, "Classic Chorus", 0.3496, 0.614},
        {"deep_warble_preset", 72, "Deep Warble", 0.72, 1.0},
        {"subtle_double_preset", 75, "Subtle Double", 0.25, 0.33},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.resource);
        int size = 0;
        const char* data = BinaryData::getNamedResource(row.resource, size);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(size, row.bytes);
        EXPECT_EQ(data[0], '{');
        // Parsing is bounded by size and does not rely on the zero byte. Malformed JSON throws,
        // which GoogleTest reports as a failure of this test.
        const auto preset = nlohmann::json::parse(data, data + size);
        EXPECT_EQ(preset.at("name"), row.name);
        EXPECT_DOUBLE_EQ(preset.at("params").at("rate").get<double>(), row.rate);
        EXPECT_DOUBLE_EQ(preset.at("params").at("depth").get<double>(), row.depth);
    }
}

// Decodes each image from memory, which shows that the embedded bytes are a complete picture and
// not merely present. Only the knob carries an alpha channel.
TEST(EmbeddedResources, ImagesHaveTheArtworksSizes)
{
    struct Row
    {
        const char* resource;
        int width, height;
        bool alpha;
    };
    const Row rows[] = {
        {"PedalBackground_png", 606, 1092, false},
        {"PedalBackgroundOff_png", 606, 1092, false},
        {"KnobIsolated_png", 400, 400, true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.resource);
        int size = 0;
        const char* data = BinaryData::getNamedResource(row.resource, size);
        ASSERT_NE(data, nullptr);
        const auto image = juce::ImageFileFormat::loadFrom(data, (size_t) size);
        // An image that failed to decode has no meaningful size, so the row stops here.
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), row.width);
        EXPECT_EQ(image.getHeight(), row.height);
        EXPECT_EQ(image.hasAlphaChannel(), row.alpha);
    }
}
} // namespace
