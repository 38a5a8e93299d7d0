// The update check through the real network code, against canned servers on
// 127.0.0.1: what a reply may change, and what a hostile or silent server cannot.
#include "processor_test_support.h"
#include "support/local_http_server.h"

#include "shared/AsyncHttpGet.h"
#include "shared/UpdateChecker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <new>
#include <string>

using tarnwick::UpdateChecker;
using testsupport::CannedReply;
using testsupport::httpReply;
using testsupport::LocalHttpServer;

namespace {
// The link a checker falls back to when the feed names a newer version but its own link cannot be
// used.
const juce::String productPage = "https://maker.example/plovan";

std::string feedWith(const std::string& member)
{
    // The member is pasted in unescaped, so it has to be a complete JSON value. The other product
    // comes first and has a higher version, so a checker that read the wrong entry would report
    // 7.0.
    return R"({"otherproduct": {"version": "7.0"}, "chorusplovan": )" + member + "}";
}

const std::string validFeed = feedWith(R"({"version": "1.1.0", "url": "https://maker.example/get/plovan-1.1.0"})");

using processortest::pump;
using processortest::pumpUntil;

UpdateChecker::Addresses addressesOf(const LocalHttpServer& server)
{
    return {server.url(), productPage};
}

struct Outcome
{
    // Copies taken before the checker and the server go out of scope at the end of the check.
    juce::String latestVersion, downloadUrl;
    std::size_t requests = 0;
};

// One checker against one server, run until its reply has been handled.
Outcome check(const CannedReply& reply)
{
    // The server comes first because the checker needs its address, and being declared first it
    // also outlives the checker.
    LocalHttpServer server(reply);
    EXPECT_TRUE(server.isListening());
    UpdateChecker checker("chorusplovan", "1.0.9", addressesOf(server), 1);
    EXPECT_TRUE(pumpUntil([&] { return checker.isRequestFinished(); }, 15000));
    // A finished request only means that the reply has arrived; the result is applied when the
    // message loop runs. Without this extra time the fields could still be empty.
    pump(50);
    return {checker.latestVersion, checker.downloadUrl, server.requestCount()};
}

// Storage for a checker whose bytes can be inspected after it is destroyed:
// anything that writes to a destroyed checker changes them.
struct CheckerStorage
{
    static constexpr unsigned char pattern = 0x5a;
    // Plain bytes owned by this struct, so the memory stays valid after the checker is destroyed
    // and a late write lands where it can be seen. The checker's destructor does not run by
    // itself; each construct needs a matching destroy.
    alignas(UpdateChecker) unsigned char bytes[sizeof(UpdateChecker)];

    UpdateChecker* construct(const LocalHttpServer& server)
    {
        return new (bytes) UpdateChecker("chorusplovan", "1.0.9", addressesOf(server), 1);
    }

    void destroy(UpdateChecker* checker)
    {
        checker->~UpdateChecker();
        // Filled only after the destructor has finished, so its own writes do not count. From here
        // on a changed byte means something still holds a pointer to the old object.
        std::memset(bytes, pattern, sizeof bytes);
    }

    bool untouched() const
    {
        for (const auto b : bytes)
            if (b != pattern)
                return false;
        return true;
    }
};
} // namespace

TEST(UpdateChecker, ANewerVersionSetsTheVersionAndItsLink)
{
    const auto outcome = check({httpReply(200, validFeed)});
    EXPECT_EQ(outcome.requests, 1u);
    EXPECT_EQ(outcome.latestVersion, "1.1.0");
    EXPECT_EQ(outcome.downloadUrl, "https://maker.example/get/plovan-1.1.0");
}

TEST(UpdateChecker, TheRequestIsOnePlainGetOfTheFeed)
{
    LocalHttpServer server({httpReply(200, validFeed)});
    UpdateChecker checker("chorusplovan", "1.0.9", addressesOf(server), 1);
    ASSERT_TRUE(pumpUntil([&] { return checker.isRequestFinished(); }, 15000));
    ASSERT_EQ(server.requests().size(), 1u);
    // The request line must hold the bare path, with no query added to it.
    EXPECT_EQ(server.requests().front(), "GET /plugin-versions.json HTTP/1.1");
}

TEST(UpdateChecker, AnUnusableLinkGivesTheProductPage)
{
    // The version is valid in each row and is still reported; only the link is replaced. One row
    // uses the delimiter R"x( because its text contains a bracket followed by a quote, which would
    // end an ordinary raw string.
    const char* members[] = {
        R"({"version": "1.1.0", "url": "http://maker.example/get"})",
        R"({"version": "1.1.0", "url": "HTTPS://maker.example/get"})",
        R"({"version": "1.1.0"})",
        R"({"version": "1.1.0", "url": "https://maker.example/get\"onclick"})",
        R"x({"version": "1.1.0", "url": "https://maker.example/$(touch${IFS}pwned)"})x",
        R"({"version": "1.1.0", "url": "https://maker.example/get plovan"})",
    };
    for (const auto* member : members)
    {
        const auto outcome = check({httpReply(200, feedWith(member))});
        EXPECT_EQ(outcome.latestVersion, "1.1.0") << member;
        EXPECT_EQ(outcome.downloadUrl, productPage) << member;
    }
}

TEST(UpdateChecker, BadRepliesChangeNothing)
{
    // Trailing spaces leave the JSON valid, so only the length can be the reason for refusing it.
    const std::string overLongBody = validFeed + std::string(70000, ' ');
    // Several rows carry the valid feed, so a checker that overlooked the status, the length or
    // the early end would set a version and fail. The over-long version is 33 characters, "1." and
    // 31 ones, and the cut-off reply lacks its last 5 bytes.
    const std::pair<const char*, CannedReply> rows[] = {
        {"server error carrying a valid feed", {httpReply(500, validFeed)}},
        {"not found carrying a valid feed", {httpReply(404, validFeed)}},
        {"html page", {httpReply(200, "<html><body><h1>Maintenance</h1></body></html>")}},
        {"no product member", {httpReply(200, R"({"otherproduct": {"version": "7.0"}})")}},
        {"over-long body, announced", {httpReply(200, overLongBody)}},
        {"over-long body, unannounced", {httpReply(200, overLongBody, {}, false)}},
        {"65536 brackets", {httpReply(200, std::string(65536, '['))}},
        {"over-long version", {httpReply(200, feedWith(R"({"version": "1.)" + std::string(31, '1') + R"("})"))}},
        {"body cut off early", {httpReply(200, validFeed).substr(0, httpReply(200, validFeed).size() - 5)}},
        {"not http at all", {"SSH-2.0-OpenSSH_9.2\r\n"}},
    };
    for (const auto& [what, reply] : rows)
    {
        const auto outcome = check(reply);
        // Exactly one request shows both that the reply was really fetched and that a bad one is
        // not tried again.
        EXPECT_EQ(outcome.requests, 1u) << what;
        EXPECT_TRUE(outcome.latestVersion.isEmpty()) << what;
        EXPECT_TRUE(outcome.downloadUrl.isEmpty()) << what;
    }
}

TEST(UpdateChecker, ARedirectIsNotFollowed)
{
    // The target offers a valid feed, so following the redirect would show twice: in its request
    // count and in the version.
    LocalHttpServer elsewhere({httpReply(200, validFeed)});
    const auto location = "Location: " + elsewhere.url() + "\r\n";
    const auto outcome = check({httpReply(302, "", location)});

    EXPECT_EQ(outcome.requests, 1u);
    EXPECT_EQ(elsewhere.requestCount(), 0u);
    EXPECT_TRUE(outcome.latestVersion.isEmpty());
}

TEST(UpdateChecker, DestroyingItWhileTheServerIsSilentReturnsSoonAndClosesTheConnection)
{
    LocalHttpServer silent({{}, 0, 0, false});
    CheckerStorage storage;
    auto* checker = storage.construct(silent);
    // Waits until the request has reached the server, so the checker is destroyed with a request
    // under way and not before it has begun.
    ASSERT_TRUE(pumpUntil([&] { return silent.requestCount() == 1; }, 5000));

    const auto start = std::chrono::steady_clock::now();
    storage.destroy(checker);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(3));

    EXPECT_TRUE(LocalHttpServer::waitFor([&] { return silent.closedByClient() == 1; }, 3000));
    // Gives anything still queued for the message loop a chance to run before the bytes are
    // inspected.
    pump(300);
    EXPECT_TRUE(storage.untouched());
}

// The reply is handed to the message thread, then the checker goes before the
// loop delivers it. Run once with the checker kept, to show the reply would
// have changed it.
TEST(UpdateChecker, AReplyDeliveredAfterTheCheckerIsGoneChangesNothing)
{
    for (const bool destroyFirst : {false, true})
    {
        // The body follows the headers only after a pause, so the loop can
        // stop running before the reply is complete.
        CannedReply slowReply{httpReply(200, validFeed), 100, 300};
        LocalHttpServer server(slowReply);
        CheckerStorage storage;
        auto* checker = storage.construct(server);

        ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 1; }, 5000));
        // This wait does not run the message loop, unlike the one before it. The finished reply
        // therefore stays queued, which is the moment the test needs; the next line confirms that
        // nothing has been delivered.
        ASSERT_TRUE(LocalHttpServer::waitFor([&] { return checker->isRequestFinished(); }, 10000));
        EXPECT_TRUE(checker->latestVersion.isEmpty()) << "delivered before the loop ran";

        if (destroyFirst)
        {
            storage.destroy(checker);
            pump(200);
            EXPECT_TRUE(storage.untouched());
        }
        else
        {
            pump(200);
            EXPECT_EQ(checker->latestVersion, "1.1.0");
            storage.destroy(checker);
        }
    }
}

TEST(UpdateChecker, NoFeedAddressMeansNoRequest)
{
    UpdateChecker checker("chorusplovan", "1.0.9", {}, 1);
    pump(100);
    // With no address there is no request to finish, so this stays false for good. That is why the
    // test runs the loop for a fixed time instead of waiting for it.
    EXPECT_FALSE(checker.isRequestFinished());
    EXPECT_TRUE(checker.latestVersion.isEmpty());
}

// The deadline covers the whole request, not only the connection: a server
// that keeps sending, slowly, is cut off all the same.
TEST(AsyncHttpGet, ASlowServerIsCutOffAtTheDeadline)
{
    const std::string endlessBody(200000, ' ');
    // The first row is slow in the body, the second never gets that far: its padding header has no
    // line end, so the headers are never complete.
    const std::pair<const char*, CannedReply> rows[] = {
        {"slow body", {httpReply(200, endlessBody, {}, false), 40, 50}},
        {"slow headers", {"HTTP/1.1 200 OK\r\nX-Padding: " + endlessBody, 40, 50}},
    };
    for (const auto& [what, reply] : rows)
    {
        LocalHttpServer server(reply);
        // The callback writes to these two by reference, so they are declared before the request
        // and outlive it. reportedOk starts as true so that only a reported failure can make the
        // last check pass.
        int calls = 0;
        bool reportedOk = true;
        const auto start = std::chrono::steady_clock::now();
        tarnwick::AsyncHttpGet request(juce::URL(juce::String(server.url())), 8000,
                                       [&](bool ok, juce::String) {
                                           ++calls;
                                           reportedOk = ok;
                                       },
                                       {65536, 1000});
        ASSERT_TRUE(pumpUntil([&] { return calls == 1; }, 8000)) << what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << what;
        EXPECT_FALSE(reportedOk) << what;
    }
}
