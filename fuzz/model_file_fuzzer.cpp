// Model files come from users' folders: any text must end in a clear error or
// a model that runs, never in a crash, a hang or undefined behaviour. Every
// registered architecture is reached through the "architecture" key, so one
// target covers them all; the seeds hold a small file of each. Each input
// runs on a thread with the small stack of a host's worker thread, so that
// recursion as deep as a file's nesting shows as a crash.
#include "neural/model.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include <pthread.h>

namespace {
void run(neural::DSP& model, double rate, int maxBlock)
{
    model.Reset(rate, maxBlock);
    const auto inputs = static_cast<std::size_t>(model.in_channels);
    const auto outputs = static_cast<std::size_t>(model.out_channels);
    std::vector<std::vector<double>> in(inputs, std::vector<double>(static_cast<std::size_t>(maxBlock)));
    std::vector<std::vector<double>> out(outputs, std::vector<double>(static_cast<std::size_t>(maxBlock)));
    std::vector<double*> inPtrs, outPtrs;
    for (auto& channel : in)
        inPtrs.push_back(channel.data());
    for (auto& channel : out)
        outPtrs.push_back(channel.data());

    // A click, a loud sine and silence, in blocks of changing length.
    const int blocks[] = {maxBlock, 1, maxBlock / 2 + 1, 7, maxBlock};
    int t = 0;
    for (const int frames : blocks)
    {
        for (auto& channel : in)
            for (int i = 0; i < frames; ++i)
                channel[static_cast<std::size_t>(i)] = (t + i) == 0    ? 1.0
                                                       : (t + i) < 200 ? 0.9 * ((t + i) % 5 - 2)
                                                                       : 0.0;
        model.process(inPtrs.data(), outPtrs.data(), frames);
        t += frames;
    }
}

void loadAndRun(const std::uint8_t* data, std::size_t size)
{
    const auto file = nlohmann::json::parse(data, data + size, nullptr, false);
    if (file.is_discarded())
        return;

    std::unique_ptr<neural::DSP> model;
    try
    {
        model = neural::get_dsp(file);
    }
    catch (const std::exception&)
    {
        return; // a refused file is the expected outcome for most inputs
    }
    if (model == nullptr)
        __builtin_trap(); // loading either gives a model or throws

    try
    {
        run(*model, 48000.0, 64);
        // Again at another rate and block size: the re-sizing path.
        run(*model, 44100.0, 17);
    }
    catch (const std::exception&)
    {
        // A model may refuse to prepare (a documented outcome the plug-in
        // handles); it must not crash doing so.
    }
}

struct Input
{
    const std::uint8_t* data;
    std::size_t size;
};

void* loadAndRunInput(void* argument)
{
    const auto* input = static_cast<const Input*>(argument);
    loadAndRun(input->data, input->size);
    return nullptr;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t kWorkerStack = 512 * 1024;
    Input input{data, size};
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, kWorkerStack) != 0 ||
        pthread_create(&thread, &attributes, loadAndRunInput, &input) != 0 || pthread_join(thread, nullptr) != 0)
        __builtin_trap();
    pthread_attr_destroy(&attributes);
    return 0;
}
