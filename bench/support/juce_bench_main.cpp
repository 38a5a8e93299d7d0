// The main of the benchmarks that construct the plug-in's processor.
//
// The JUCE runtime lives exactly as long as main: shut down at the end of a
// function-local static, it would run during exit, after JUCE's own statics
// (the list of objects deleted at shutdown among them) were gone, and crash.
// The processor opens its log and reads calibration.json under HOME, so the
// benchmarks run in a private one, removed again at the end.
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

int main(int argc, char** argv)
{
    std::string home = "/tmp/plovan-bench-home-XXXXXX";
    if (::mkdtemp(home.data()) == nullptr)
        return 1;
    ::setenv("HOME", home.c_str(), 1);

    int status = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juceRuntime;
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv))
            status = 1;
        else
            benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    juce::File(home).deleteRecursively();
    return status;
}
