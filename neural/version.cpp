/*
 * Decides whether a model file's version may be loaded. verify_config_version asks the registered
 * checkers for a support level, 0 for none, 1 for partial and 2 for full, and acts on the highest:
 * it throws, warns or returns silently. The core checker gets its level by parsing the version
 * into numbers and comparing it with the two constants below, both of which count as supported.
 */
#include "neural/version.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace neural {

const char* const EARLIEST_SUPPORTED_MODEL_FILE_VERSION = "0.5.0";
const char* const LATEST_FULLY_SUPPORTED_MODEL_FILE_VERSION = "0.7.0";

bool Version::operator<(const Version& o) const
{
    // Compares as numbers from left to right, so 0.10.0 comes after 0.9.3, which a text comparison
    // would reverse.
    return std::tie(major, minor, patch) < std::tie(o.major, o.minor, o.patch);
}

bool Version::operator==(const Version& o) const
{
    return major == o.major && minor == o.minor && patch == o.patch;
}

Version ParseVersion(const std::string& versionStr)
{
    std::istringstream in(versionStr);
    std::string majorText, minorText, patchText;
    std::getline(in, majorText, '.');
    std::getline(in, minorText, '.');
    // Takes the rest of the line, and stoi stops at the first non-digit, so "1.2.3-beta" parses as
    // 1.2.3. A missing part, as in "0.5", leaves the text empty and ends in invalid_argument.
    std::getline(in, patchText);

    Version v;
    try
    {
        v.major = std::stoi(majorText);
        v.minor = std::stoi(minorText);
        v.patch = std::stoi(patchText);
    }
    catch (const std::invalid_argument&)
    {
        // Thrown anew so that the message shows the whole version string.
        throw std::invalid_argument("Invalid version string: " + versionStr);
    }
    catch (const std::out_of_range&)
    {
        throw std::out_of_range("Version string out of range: " + versionStr);
    }
    // stoi accepts a minus sign, so negative parts get this far.
    if (v.major < 0 || v.minor < 0 || v.patch < 0)
        throw std::invalid_argument("Negative version component: " + versionStr);
    return v;
}

namespace {

class CoreVersionSupportChecker : public IVersionSupportChecker
{
public:
    int support(const std::string& version) const override
    {
        // Static, so the pattern is compiled once and not for every file.
        static const std::regex semver_regex(R"(^\d+\.\d+\.\d+$)", std::regex::ECMAScript);
        if (!std::regex_match(version, semver_regex))
            return 0;
        const Version v = ParseVersion(version);
        const Version latest = ParseVersion(LATEST_FULLY_SUPPORTED_MODEL_FILE_VERSION);
        const Version earliest = ParseVersion(EARLIEST_SUPPORTED_MODEL_FILE_VERSION);
        if (v < earliest)
            return 0;
        // Above 0.7.0 only the patch number may differ: 0.7.3 gives 1, while 0.8.0 and 1.0.0 give
        // 0.
        if (v > latest)
            return (v.major == latest.major && v.minor == latest.minor) ? 1 : 0;
        return 2;
    }
};

std::vector<std::shared_ptr<const IVersionSupportChecker>>& version_support_registry()
{
    // Built on the first call, with the core checker already in it.
    static std::vector<std::shared_ptr<const IVersionSupportChecker>> registry{
        std::make_shared<CoreVersionSupportChecker>()};
    return registry;
}

std::mutex& version_support_registry_mutex()
{
    static std::mutex registry_mutex;
    return registry_mutex;
}

} // namespace

void verify_config_version(std::string version)
{
    int level = 0;
    {
        // Held while the checkers run, so a checker must not call verify_config_version itself:
        // std::mutex is not recursive.
        std::lock_guard<std::mutex> lock(version_support_registry_mutex());
        // The highest level wins, so one checker's 0 cannot veto another's support.
        for (const auto& checker : version_support_registry())
            level = std::max(level, checker->support(version));
    }
    if (level == 1)
    {
        std::cerr << "Model config is a partially-supported version " << version << ". Continuing with partial support."
                  << std::endl;
        return;
    }
    if (level == 0)
        throw std::runtime_error("Model config is an unsupported version " + version + ".");
}

} // namespace neural
