/*
 * Pins down which model config versions are accepted and the exact text the user gets otherwise. A
 * table drives verify_config_version through three outcomes: silent success, success with a note
 * on stderr, and a runtime_error. Separate tests cover ParseVersion, which is more lenient than
 * that check, and the ordering of parsed versions.
 */
#include "neural/version.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

struct VersionCase
{
    const char* version;
    int level; // 0 refused, 1 partial (note on stderr), 2 full
};

class VersionTable : public ::testing::TestWithParam<VersionCase>
{
};

TEST_P(VersionTable, VerifiesAsExpected)
{
    const VersionCase c = GetParam();
    testing::internal::CaptureStderr();
    if (c.level == 0)
    {
        try
        {
            neural::verify_config_version(c.version);
            FAIL() << "accepted " << c.version;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), std::string("Model config is an unsupported version ") + c.version + ".");
        }
    }
    else
    {
        EXPECT_NO_THROW(neural::verify_config_version(c.version));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.level == 1)
        EXPECT_EQ(err, std::string("Model config is a partially-supported version ") + c.version +
                           ". Continuing with partial support.\n");
    else
        EXPECT_EQ(err, "");
}

// Among these rows 0.7.0 is the highest with full support, 0.7.1 brings the note and 0.8.0 is
// refused. Leading zeros pass, but a prefix, suffix, space or newline around the digits does not.
INSTANTIATE_TEST_SUITE_P(Versions, VersionTable,
                         ::testing::Values(VersionCase{"0.5.0", 2}, VersionCase{"0.5.4", 2}, VersionCase{"0.6.9", 2},
                                           VersionCase{"0.7.0", 2}, VersionCase{"00.05.00", 2}, VersionCase{"0.7.1", 1},
                                           VersionCase{"0.7.3", 1}, VersionCase{"0.4.9", 0}, VersionCase{"0.8.0", 0},
                                           VersionCase{"1.0.0", 0}, VersionCase{"0.5", 0}, VersionCase{"v0.5.0", 0},
                                           VersionCase{" 0.5.0", 0}, VersionCase{"0.5.0-beta", 0}, VersionCase{"", 0},
                                           VersionCase{"0.5.0\n", 0}));

TEST(Version, ComponentBeyondIntRangeIsOutOfRange)
{
    // The middle component exceeds a 32-bit int. std::out_of_range is a logic_error, so a handler
    // for runtime_error, like the one in the table test, would not catch it.
    EXPECT_THROW(neural::verify_config_version("0.99999999999.0"), std::out_of_range);
}

TEST(ParseVersion, MessagesForMalformedParts)
{
    auto messageOf = [](const char* text) -> std::string {
        try
        {
            neural::ParseVersion(text);
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        // Returned when nothing was thrown, so a missing exception fails the text comparison.
        return "no exception";
    };
    EXPECT_EQ(messageOf("1.2"), "Invalid version string: 1.2");
    EXPECT_EQ(messageOf("1.-2.3"), "Negative version component: 1.-2.3");
    EXPECT_EQ(messageOf("1.x.3"), "Invalid version string: 1.x.3");
    EXPECT_EQ(messageOf("1.2.99999999999"), "Version string out of range: 1.2.99999999999");
    EXPECT_THROW(neural::ParseVersion("1.-2.3"), std::invalid_argument);
    EXPECT_THROW(neural::ParseVersion("1.2.99999999999"), std::out_of_range);
    // A leading space, a plus sign and trailing text are accepted here, though
    // verify_config_version refuses " 0.5.0".
    const neural::Version v = neural::ParseVersion(" 3.+4.5x");
    EXPECT_EQ(v.major, 3);
    EXPECT_EQ(v.minor, 4);
    EXPECT_EQ(v.patch, 5);
}

TEST(Version, OrdersMajorFirst)
{
    // The extra parentheses keep the commas inside the braces from splitting the macro argument.
    EXPECT_TRUE((neural::Version{0, 9, 9} < neural::Version{1, 0, 0}));
    EXPECT_TRUE((neural::Version{0, 7, 1} > neural::Version{0, 7, 0}));
    EXPECT_FALSE((neural::Version{0, 7, 0} < neural::Version{0, 7, 0}));
}

} // namespace
