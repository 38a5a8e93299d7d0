#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

// Reading the maker's version feed: a JSON object whose members are product keys,
// each an object with "version" and "url". The feed comes from the network, so
// every byte of it is treated as hostile: it is size- and depth-checked before
// parsing, and only a plain version text and a plain https link survive.
namespace tarnwick::updatefeed {
// A real feed is a few hundred bytes; anything beyond this is not one.
inline constexpr std::size_t maxFeedBytes = 65536;
// The feed is two levels deep; a little slack for members that other products use.
inline constexpr int maxFeedDepth = 8;
inline constexpr int maxVersionLength = 32;
inline constexpr int maxUrlLength = 2048;

// What a reply announces: a newer version and the page to download it from.
struct Update
{
    juce::String version;
    juce::String downloadUrl;
};

// The update that a feed reply announces for productKey, or nothing when the
// reply is not a usable feed or its version is not newer than currentVersion.
// A missing or unsafe "url" gives productPageUrl. Safe on any byte string.
std::optional<Update> evaluateReply(const char* bytes, std::size_t numBytes, const juce::String& productKey,
                                    const juce::String& currentVersion, const juce::String& productPageUrl);

// Dotted version order: each part counts by the decimal number at its start
// (0 when there is none, missing parts are 0), so 1.0.10 follows 1.0.9 and
// 2.0.0-beta follows 1.9.
bool isNewerVersion(const juce::String& candidate, const juce::String& current);

// A version text fit to show: 1 to 32 characters of letters, digits, '.', '+', '-'.
bool isAcceptableVersion(const juce::String& version);

// A link fit to hand to the browser: a well-formed https URL with a host name,
// at most 2048 characters, of URL characters only (no quotes, spaces, '$',
// backticks, backslashes or angle brackets) and without user credentials.
bool isSafeDownloadUrl(const juce::String& url);
} // namespace tarnwick::updatefeed
