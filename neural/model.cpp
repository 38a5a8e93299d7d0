#include "neural/model.h"

#include "neural/model_limits.h"
#include "neural/version.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace neural {

namespace {

using json = nlohmann::json;

[[noreturn]] void throw_not_a_number(const json& value)
{
    throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
}

// Reading a missing key through a const object is undefined behaviour in the
// JSON library; every required key goes through here instead.
const json& required_key(const json& model_file, const char* key)
{
    if (!model_file.is_object() || !model_file.contains(key))
        throw std::runtime_error(std::string("Corrupted model file is missing ") + key + ".");
    return model_file.at(key);
}

std::vector<float> weights_from_json(const json& weights)
{
    if (!weights.is_array())
        throw json::type_error::create(302, std::string("type must be array, but is ") + weights.type_name(), &weights);
    std::vector<float> values;
    values.reserve(weights.size());
    for (const json& w : weights)
    {
        if (!w.is_number())
            throw_not_a_number(w);
        values.push_back(w.get<float>());
    }
    return values;
}

// A level counts only when the metadata is an object holding a non-null value.
std::optional<double> metadata_level(const json& metadata, const char* key)
{
    if (!metadata.is_object() || !metadata.contains(key))
        return std::nullopt;
    const json& value = metadata.at(key);
    if (value.is_null())
        return std::nullopt;
    if (!value.is_number())
        throw_not_a_number(value);
    return value.get<double>();
}

// The architectures read their sizes with get<int>(), which converts a
// floating-point number outside int's range with undefined behaviour (and
// wraps a large integer). No size, count or factor in a config comes near
// that range, so such a number anywhere in it refuses the file.
void verify_config_numbers(const json& config)
{
    constexpr double limit = static_cast<double>(std::numeric_limits<int>::max());
    const auto check = [limit](const json& node) {
        if (!node.is_number())
            return;
        const double value = node.get<double>();
        if (!(std::fabs(value) <= limit))
            throw std::runtime_error("Model config holds a number outside the integer range: " + node.dump());
    };
    // Only containers wait in the list: a long array of numbers is checked
    // where it lies.
    check(config);
    std::vector<const json*> pending{&config};
    while (!pending.empty())
    {
        const json* node = pending.back();
        pending.pop_back();
        if (!node->is_structured())
            continue;
        for (const json& child : *node)
        {
            if (child.is_structured())
                pending.push_back(&child);
            else
                check(child);
        }
    }
}

// How many loads are running on this thread, one inside the other: models
// nested in a model file load through get_dsp as well.
thread_local int loads_in_progress = 0;

class NestedLoad
{
public:
    NestedLoad()
    {
        check_model_nesting(loads_in_progress);
        ++loads_in_progress;
    }
    ~NestedLoad() { --loads_in_progress; }
    NestedLoad(const NestedLoad&) = delete;
    NestedLoad& operator=(const NestedLoad&) = delete;
};

// A model file's parts, read in place: nested loads copy nothing of their
// enclosing file.
struct ModelParts
{
    const std::string& version;
    const std::string& architecture;
    const json& config;
    const json& metadata;
    std::vector<float>& weights;
    double expected_sample_rate;
};

std::unique_ptr<DSP> get_dsp_with_current_prewarm_default(const ModelParts& data)
{
    verify_config_version(data.version);
    // The whole file, nested models included, is checked by the outermost
    // load, before anything copies or walks it recursively.
    if (loads_in_progress == 0)
    {
        check_json_depth(data.config, 1);
        check_json_depth(data.metadata, 1);
        verify_config_numbers(data.config);
    }
    // Counts the buffers every model of the file keeps once built.
    const BuiltMemoryCount built;
    const NestedLoad nested;
    check_model_sample_rate(data.expected_sample_rate);

    std::optional<double> loudness, input_level, output_level;
    if (!data.metadata.is_null())
    {
        loudness = metadata_level(data.metadata, "loudness");
        input_level = metadata_level(data.metadata, "input_level_dbu");
        output_level = metadata_level(data.metadata, "output_level_dbu");
    }

    const ConfigParserFunction& parser = ConfigParserRegistry::instance().get(data.architecture);
    std::unique_ptr<ModelConfig> config = parser(data.config, data.expected_sample_rate);
    if (!config)
        throw std::runtime_error("Config parser for architecture " + data.architecture + " returned no config.");
    std::unique_ptr<DSP> model = config->create(std::move(data.weights), data.expected_sample_rate);
    data.weights.clear();
    if (!model)
        throw std::runtime_error("Architecture " + data.architecture + " built no model.");

    // Every Reset runs the prewarm through the whole model, nested ones
    // included (each nested model was checked by its own load as well). The
    // model counts its work from its own shape.
    const std::int64_t work = std::max<std::int64_t>(model->GetWorkPerSample(), 1);
    check_work_per_sample(data.architecture + " model", work);
    const std::int64_t prewarm = model->GetPrewarmSamples();
    check_prewarm_samples(data.architecture + " model", prewarm);
    check_prewarm_work(data.architecture + " model", prewarm, work);

    if (loudness)
        model->loudness = *loudness;
    if (input_level)
        model->input_level_dbu = static_cast<float>(*input_level);
    if (output_level)
        model->output_level_dbu = static_cast<float>(*output_level);
    return model;
}

} // namespace

ConfigParserRegistry& ConfigParserRegistry::instance()
{
    static ConfigParserRegistry registry;
    return registry;
}

void ConfigParserRegistry::register_parser(const std::string& name, ConfigParserFunction parser)
{
    if (parsers.count(name) != 0)
        throw std::runtime_error("Config parser already registered for: " + name);
    parsers.emplace(name, std::move(parser));
}

bool ConfigParserRegistry::has(const std::string& name) const
{
    return parsers.count(name) != 0;
}

const ConfigParserFunction& ConfigParserRegistry::get(const std::string& name) const
{
    const auto found = parsers.find(name);
    if (found == parsers.end())
        throw std::runtime_error("No config parser registered for architecture: " + name);
    return found->second;
}

ConfigParserHelper::ConfigParserHelper(const std::string& name, ConfigParserFunction parser)
{
    ConfigParserRegistry::instance().register_parser(name, std::move(parser));
}

double get_sample_rate_from_model_file(const nlohmann::json& model_file)
{
    if (!model_file.is_object() || !model_file.contains("sample_rate"))
        return -1.0;
    const json& rate = model_file.at("sample_rate");
    if (!rate.is_number())
        throw_not_a_number(rate);
    return rate.get<double>();
}

std::unique_ptr<DSP> get_dsp(const nlohmann::json& model_file, DspLoadOptions /*options*/)
{
    const std::string version = required_key(model_file, "version").get<std::string>();
    verify_config_version(version);
    const json& config = required_key(model_file, "config");
    if (!model_file.is_object() || !model_file.contains("weights"))
        throw std::runtime_error("Corrupted model file is missing weights.");

    std::vector<float> weights = weights_from_json(model_file.at("weights"));
    const std::string architecture = required_key(model_file, "architecture").get<std::string>();
    const json absent;
    const json& metadata = model_file.contains("metadata") ? model_file.at("metadata") : absent;
    const double rate = get_sample_rate_from_model_file(model_file);
    return get_dsp_with_current_prewarm_default(ModelParts{version, architecture, config, metadata, weights, rate});
}

std::unique_ptr<DSP> get_dsp(dspData& data, DspLoadOptions /*options*/)
{
    return get_dsp_with_current_prewarm_default(ModelParts{data.version, data.architecture, data.config, data.metadata,
                                                           data.weights, data.expected_sample_rate});
}

} // namespace neural
