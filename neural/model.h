#pragma once

#include "neural/dsp.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace neural {

// A model file already split into its parts.
struct dspData
{
    std::string version;
    std::string architecture;
    nlohmann::json config;
    nlohmann::json metadata; // null when the file has none
    std::vector<float> weights;
    double expected_sample_rate = -1.0; // -1 when the file gives none
};

// Options for loading; none are read yet, so models keep the prewarm default
// of their constructor.
struct DspLoadOptions
{
};

// An architecture's parsed "config": builds one model from the flat weights.
class ModelConfig
{
public:
    virtual ~ModelConfig() = default;
    virtual std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) = 0;
};

using ConfigParserFunction =
    std::function<std::unique_ptr<ModelConfig>(const nlohmann::json& config, double expected_sample_rate)>;

// Maps an architecture name (exact, case-sensitive) to its config parser.
// Filled during static initialisation through ConfigParserHelper and only read
// afterwards, so lookups need no lock.
class ConfigParserRegistry
{
public:
    static ConfigParserRegistry& instance();

    // Throws std::runtime_error "Config parser already registered for: <name>".
    void register_parser(const std::string& name, ConfigParserFunction parser);
    bool has(const std::string& name) const;
    // Throws std::runtime_error "No config parser registered for architecture: <name>".
    const ConfigParserFunction& get(const std::string& name) const;

private:
    ConfigParserRegistry() = default;
    std::unordered_map<std::string, ConfigParserFunction> parsers;
};

// Registers a parser from a static object in the architecture's unit:
//   static neural::ConfigParserHelper registerMine("Mine", mine::create_config);
class ConfigParserHelper
{
public:
    ConfigParserHelper(const std::string& name, ConfigParserFunction parser);
};

// The top-level "sample_rate" as a double, -1.0 when absent; any other JSON
// type than a number is the JSON library's type error.
double get_sample_rate_from_model_file(const nlohmann::json& model_file);

// Loads a model file. Throws for an unsupported version, a missing
// "version", "architecture", "config" or "weights", an unregistered
// architecture, a "sample_rate", a prewarm or a work per sample beyond the
// limits of model_limits.h, or whatever the architecture refuses. No Reset, buffer
// sizing or prewarm happens here.
std::unique_ptr<DSP> get_dsp(const nlohmann::json& model_file, DspLoadOptions options = {});

// Loads a split model file. Moves the weights out of the record.
std::unique_ptr<DSP> get_dsp(dspData& data, DspLoadOptions options = {});

} // namespace neural
