#include "shared/UpdateFeed.h"

#include "shared/InputLimits.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tarnwick::updatefeed {
namespace {
bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isHexDigit(char c)
{
    return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::vector<std::string> splitAtDots(const std::string& text)
{
    std::vector<std::string> parts(1);
    for (const char c : text)
    {
        if (c == '.')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// The decimal number at the start of a version part, after optional white
// space and sign; 0 when it starts with no digit. Huge numbers saturate
// instead of wrapping, so they still compare as huge.
std::int64_t leadingNumber(const std::string& part)
{
    std::size_t pos = 0;
    while (pos < part.size() && (part[pos] == ' ' || (part[pos] >= '\t' && part[pos] <= '\r')))
        ++pos;

    bool negative = false;
    if (pos < part.size() && (part[pos] == '+' || part[pos] == '-'))
        negative = part[pos++] == '-';

    constexpr auto limit = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (; pos < part.size() && isAsciiDigit(part[pos]); ++pos)
    {
        const int digit = part[pos] - '0';
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    return negative ? -value : value;
}

// Characters that may appear in a link we pass on: RFC 3986's unreserved and
// reserved sets and '%', less '$', '\'' and the brackets, which no download
// page needs and which mean something to shells and IPv6 literals.
bool isUrlCharacter(char c)
{
    if (isAsciiLetter(c) || isAsciiDigit(c))
        return true;
    for (const char allowed : std::string("-._~:/?#@!&()*+,;=%"))
        if (c == allowed)
            return true;
    return false;
}

bool isHostName(const std::string& host)
{
    if (host.empty() || host.size() > 253)
        return false;

    std::size_t labelStart = 0;
    for (;;)
    {
        auto labelEnd = host.find('.', labelStart);
        if (labelEnd == std::string::npos)
            labelEnd = host.size();

        const auto label = host.substr(labelStart, labelEnd - labelStart);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (const char c : label)
            if (!(isAsciiLetter(c) || isAsciiDigit(c) || c == '-'))
                return false;

        if (labelEnd == host.size())
            return true;
        labelStart = labelEnd + 1;
    }
}

bool isPort(const std::string& port)
{
    if (port.empty() || port.size() > 5)
        return false;
    for (const char c : port)
        if (!isAsciiDigit(c))
            return false;
    const int value = std::stoi(port);
    return value >= 1 && value <= 65535;
}

// The string member `name` of an object, or nothing when missing or not text.
std::optional<juce::String> textMember(const nlohmann::json& object, const char* name)
{
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    const auto& text = found->get_ref<const std::string&>();
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}
} // namespace

bool isNewerVersion(const juce::String& candidate, const juce::String& current)
{
    const auto candidateParts = splitAtDots(candidate.toStdString());
    const auto currentParts = splitAtDots(current.toStdString());
    const auto count = std::max(candidateParts.size(), currentParts.size());

    for (std::size_t k = 0; k < count; ++k)
    {
        const auto a = k < candidateParts.size() ? leadingNumber(candidateParts[k]) : 0;
        const auto b = k < currentParts.size() ? leadingNumber(currentParts[k]) : 0;
        if (a != b)
            return a > b;
    }
    return false;
}

bool isAcceptableVersion(const juce::String& version)
{
    const auto text = version.toStdString();
    if (text.empty() || text.size() > static_cast<std::size_t>(maxVersionLength))
        return false;
    for (const char c : text)
        if (!(isAsciiLetter(c) || isAsciiDigit(c) || c == '.' || c == '+' || c == '-'))
            return false;
    return true;
}

bool isSafeDownloadUrl(const juce::String& url)
{
    const auto text = url.toStdString();
    const std::string scheme = "https://";

    if (text.size() > static_cast<std::size_t>(maxUrlLength) || text.compare(0, scheme.size(), scheme) != 0)
        return false;

    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (!isUrlCharacter(text[i]))
            return false;
        if (text[i] == '%' && (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])))
            return false;
    }

    const auto authorityEnd = std::min(text.find_first_of("/?#", scheme.size()), text.size());
    const auto authority = text.substr(scheme.size(), authorityEnd - scheme.size());

    // user:password@ before the host only serves to disguise where a link goes.
    if (authority.find('@') != std::string::npos)
        return false;

    const auto colon = authority.find(':');
    if (colon == std::string::npos)
        return isHostName(authority);
    return isHostName(authority.substr(0, colon)) && isPort(authority.substr(colon + 1));
}

namespace {
std::optional<Update> evaluate(const char* bytes, std::size_t numBytes, const juce::String& productKey,
                               const juce::String& currentVersion, const juce::String& productPageUrl)
{
    if (bytes == nullptr || numBytes == 0 || numBytes > maxFeedBytes)
        return std::nullopt;

    // Parsers hold one frame per nesting level; a run of brackets must be
    // refused before it reaches one.
    if (limits::jsonDepth(bytes, numBytes, maxFeedDepth) < 0)
        return std::nullopt;

    const auto feed = nlohmann::json::parse(bytes, bytes + numBytes, nullptr, false);
    if (feed.is_discarded() || !feed.is_object())
        return std::nullopt;

    const auto product = feed.find(productKey.toStdString());
    if (product == feed.end() || !product->is_object())
        return std::nullopt;

    const auto version = textMember(*product, "version");
    if (!version || !isAcceptableVersion(*version) || !isNewerVersion(*version, currentVersion))
        return std::nullopt;

    const auto url = textMember(*product, "url");
    return Update{*version, url && isSafeDownloadUrl(*url) ? *url : productPageUrl};
}
} // namespace

std::optional<Update> evaluateReply(const char* bytes, std::size_t numBytes, const juce::String& productKey,
                                    const juce::String& currentVersion, const juce::String& productPageUrl)
{
    // The reply is handled on the message thread, where an escaping exception
    // would end the host; a reply that cannot be read announces nothing.
    try
    {
        return evaluate(bytes, numBytes, productKey, currentVersion, productPageUrl);
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}
} // namespace tarnwick::updatefeed
