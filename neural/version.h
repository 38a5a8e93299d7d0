#pragma once

#include <memory>
#include <string>

namespace neural {

// A model file's format version: major.minor.patch, ordered major first.
struct Version
{
    int major = 0;
    int minor = 0;
    int patch = 0;

    bool operator<(const Version& o) const;
    bool operator>(const Version& o) const { return o < *this; }
    bool operator==(const Version& o) const;
};

extern const char* const EARLIEST_SUPPORTED_MODEL_FILE_VERSION;     // "0.5.0"
extern const char* const LATEST_FULLY_SUPPORTED_MODEL_FILE_VERSION; // "0.7.0"

// Throws std::invalid_argument for a non-numeric or negative part and
// std::out_of_range for a part beyond the int range.
Version ParseVersion(const std::string& versionStr);

// Support levels: 0 unsupported, 1 partially supported, 2 fully supported.
class IVersionSupportChecker
{
public:
    virtual ~IVersionSupportChecker() = default;
    virtual int support(const std::string& version) const = 0;
};

// Throws std::runtime_error for an unsupported version; writes a note to
// standard error for a partially supported one.
void verify_config_version(std::string version);

} // namespace neural
