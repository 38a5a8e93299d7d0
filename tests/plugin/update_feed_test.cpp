// Reading the version feed: version order, link checks and hostile replies.
#include "shared/UpdateFeed.h"

#include <gtest/gtest.h>

#include <string>

namespace feed = tarnwick::updatefeed;

namespace {
const juce::String productPage = "https://maker.example/plovan";

std::optional<feed::Update> evaluate(const std::string& body, const juce::String& current = "1.0.9")
{
    return feed::evaluateReply(body.data(), body.size(), "chorusplovan", current, productPage);
}

std::string feedWith(const std::string& memberBody)
{
    return R"({"other": {"version": "9.9.9", "url": "https://maker.example/other"}, "chorusplovan": )" + memberBody +
           "}";
}
} // namespace

TEST(UpdateFeed, VersionOrderCountsEachPartAsANumber)
{
    struct Row
    {
        const char* candidate;
        const char* current;
        bool newer;
    };
    const Row rows[] = {
        {"1.0.10", "1.0.9", true}, // numbers, not text: "10" < "9" as text
        {"1.0.9", "1.0.10", false},
        {"1.1", "1.0.9", true}, // a missing part counts as 0
        {"1.0.9.0", "1.0.9", false},
        {"1.0.9.1", "1.0.9", true},
        {"1.0.9", "1.0.9", false},
        {"0.9.9", "1.0.9", false},
        {"2.0.0-beta", "1.0.9", true}, // the first parts decide
        {"1.0.9-rc1", "1.0.9", false}, // "9-rc1" reads as 9
        {"", "1.0.9", false},
        {"1.0.9", "", true},
        {"", "", false},
        {"1..10", "1.0.9", true},  // an empty part is 0
        {"1.x.10", "1.0.9", true}, // a part without digits is 0
        {"x", "0", false},
        {"+2", "1", true},
        {"-1", "0", false},
        {"1.0.99999999999999999999999", "1.0.9", true}, // saturates, never wraps to negative
        {"1.0.-99999999999999999999999", "1.0.0", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(feed::isNewerVersion(row.candidate, row.current), row.newer)
            << row.candidate << " against " << row.current;
}

TEST(UpdateFeed, OnlyPlainVersionTextsAreShown)
{
    const std::pair<std::string, bool> rows[] = {
        {"1.1.0", true},
        {"2.0.0-beta+build.7", true},
        {std::string(32, '1'), true},
        {std::string(33, '1'), false},
        {"", false},
        {"1.1 ", false},
        {"1.1<script>", false},
        {"1.1\n", false},
        {"v1/2", false},
        {"1.1\xc3\xa9", false},
    };
    for (const auto& [version, acceptable] : rows)
        EXPECT_EQ(feed::isAcceptableVersion(juce::String::fromUTF8(version.c_str())), acceptable) << version;
}

TEST(UpdateFeed, OnlyPlainHttpsLinksAreKept)
{
    const std::pair<std::string, bool> rows[] = {
        {"https://maker.example/plovan/download", true},
        {"https://maker.example", true},
        {"https://dl.maker.example:8443/a/b?x=1&y=2#top", true},
        {"https://maker.example/file%20name.zip", true},
        {"http://maker.example/plovan", false},
        {"HTTPS://maker.example/plovan", false},
        {"ftp://maker.example/plovan", false},
        {"https://", false},
        {"https:///path", false},
        {"https://maker.example/\"$(touch /tmp/x)\"", false},
        {"https://maker.example/$(id)", false},
        {"https://maker.example/`id`", false},
        {"https://maker.example/a b", false},
        {"https://maker.example/a'b", false},
        {"https://maker.example/a\\b", false},
        {"https://maker.example/<b>", false},
        {"https://maker.example/a\tb", false},
        {"https://maker.example/%zz", false},
        {"https://maker.example/%4", false},
        {"https://user:pass@evil.example/", false},
        {"https://maker.example:0/", false},
        {"https://maker.example:99999/", false},
        {"https://maker.example:/", false},
        {"https://-maker.example/", false},
        {"https://maker..example/", false},
        {"https://[::1]/", false},
        {"https://maker.example/\xc3\xa9", false},
        {"https://maker.example/" + std::string(2048 - 22, 'a'), true},
        {"https://maker.example/" + std::string(2048 - 21, 'a'), false},
    };
    for (const auto& [url, safe] : rows)
        EXPECT_EQ(feed::isSafeDownloadUrl(juce::String::fromUTF8(url.c_str())), safe) << url;
}

TEST(UpdateFeed, ANewerVersionIsAnnouncedWithItsLinkOrTheProductPage)
{
    struct Row
    {
        std::string member;
        const char* expectedUrl;
    };
    const Row rows[] = {
        {R"({"version": "1.1.0", "url": "https://maker.example/get"})", "https://maker.example/get"},
        {R"({"version": "1.1.0", "url": "http://maker.example/get"})", nullptr},
        {R"({"version": "1.1.0", "url": "HTTPS://maker.example/get"})", nullptr},
        {R"({"version": "1.1.0"})", nullptr},
        {R"({"version": "1.1.0", "url": 7})", nullptr},
        {R"({"version": "1.1.0", "url": "https://maker.example/\"$(reboot)\""})", nullptr},
    };
    for (const auto& row : rows)
    {
        const auto update = evaluate(feedWith(row.member));
        ASSERT_TRUE(update.has_value()) << row.member;
        EXPECT_EQ(update->version, "1.1.0") << row.member;
        EXPECT_EQ(update->downloadUrl, row.expectedUrl != nullptr ? juce::String(row.expectedUrl) : productPage)
            << row.member;
    }
}

TEST(UpdateFeed, RepliesThatAreNotAFeedWithANewerVersionAnnounceNothing)
{
    const std::pair<std::string, std::string> rows[] = {
        {"same version", feedWith(R"({"version": "1.0.9", "url": "https://maker.example/get"})")},
        {"older version", feedWith(R"({"version": "1.0.8"})")},
        {"no product member", R"({"other": {"version": "9.9.9"}})"},
        {"product member not an object", feedWith(R"(["1.1.0"])")},
        {"version not text", feedWith(R"({"version": 2})")},
        {"version missing", feedWith(R"({"url": "https://maker.example/get"})")},
        {"version too long", feedWith(R"({"version": ")" + std::string(33, '2') + R"("})")},
        {"version with markup", feedWith(R"({"version": "2<b>"})")},
        {"top level array", R"([{"chorusplovan": {"version": "2.0"}}])"},
        {"html page", "<html><body>Service Unavailable</body></html>"},
        {"empty", ""},
        {"truncated", feedWith(R"({"version": "2.0")")},
        {"single quotes", R"({'chorusplovan': {'version': '2.0'}})"},
        {"nul inside", std::string("{\"chorusplovan\": {\"version\": \"2.0\0\"}}", 37)},
        {"bad utf-8", feedWith("{\"version\": \"2.0\", \"note\": \"\xff\xfe\"}")},
        {"65536 brackets", std::string(65536, '[')},
        {"deep inside a string is fine, deep outside is not",
         R"({"chorusplovan": {"version": "2.0", "x": )" + std::string(40, '[') + std::string(40, ']') + "}}"},
        {"over the size cap", feedWith(R"({"version": "2.0"})") + std::string(65536, ' ')},
    };
    for (const auto& [what, body] : rows)
        EXPECT_FALSE(evaluate(body).has_value()) << what;
}

TEST(UpdateFeed, DepthAndSizeLimitsLeaveARealFeedAlone)
{
    auto body = feedWith(R"({"version": "2.0", "notes": {"a": [[1, 2], {"b": "[[[[[[[[[[[[[[[["}]}})");
    body += std::string(feed::maxFeedBytes - body.size(), ' ');
    ASSERT_EQ(body.size(), feed::maxFeedBytes);
    const auto update = evaluate(body);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->version, "2.0");
}
