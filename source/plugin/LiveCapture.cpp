#include "plugin/LiveCapture.h"

#include "plugin/AtomicFile.h"
#include "plugin/NumberText.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace chorusplovan {

LiveCapture::LiveCapture(juce::String name, juce::File folder)
    : productName(std::move(name))
    , logFolder(std::move(folder))
{
}

LiveCapture::~LiveCapture() = default;

std::unique_ptr<LiveCapture::Rings> LiveCapture::makeRings(const juce::File& logFolder, double sampleRate,
                                                           juce::String& note)
{
    auto rings = std::make_unique<Rings>();
    if (!logFolder.getChildFile("capture.enable").existsAsFile())
        return rings;
    // Also false for NaN: only a usable rate gets rings.
    if (!(sampleRate >= 1.0 && sampleRate <= maxCaptureRate))
    {
        note = "NOTE  live capture off: no rings for a sample rate of " + generalNumber(sampleRate) + " Hz (1 to " +
               generalNumber(maxCaptureRate) + " Hz)";
        return rings;
    }
    const int length = (int) (captureSeconds * sampleRate);
    try
    {
        for (auto* set : {rings->input, rings->output})
            for (int c = 0; c < 2; ++c)
            {
                set[c].reset(new std::atomic<float>[(size_t) length]);
                for (int i = 0; i < length; ++i)
                    set[c][(size_t) i].store(0.0f, std::memory_order_relaxed);
            }
        rings->length = length;
    }
    catch (const std::bad_alloc&)
    {
        rings = std::make_unique<Rings>();
        note = "NOTE  live capture off: not enough memory for " + juce::String(length) + "-sample rings";
    }
    return rings;
}

void LiveCapture::install(Rings& rings) noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        std::swap(inputRings[c], rings.input[c]);
        std::swap(outputRings[c], rings.output[c]);
    }
    std::swap(ringLength, rings.length);
    writePosition = 0;
    blockInRings = false;
    enabled = ringLength > 0;
    lastCapturePosition = -1;
}

void LiveCapture::recordInput(const juce::AudioBuffer<float>& buffer) noexcept
{
    captureChannels = std::min(2, buffer.getNumChannels());
    captureBlock = buffer.getNumSamples();
    writeToRings(inputRings, buffer);
    blockInRings = true;
}

void LiveCapture::recordOutput(const juce::AudioBuffer<float>& buffer) noexcept
{
    // Without its input the block would leave stale input beside fresh output.
    if (!blockInRings)
        return;
    writeToRings(outputRings, buffer);
    writePosition += buffer.getNumSamples();
    blockInRings = false;
}

void LiveCapture::writeToRings(Ring* rings, const juce::AudioBuffer<float>& buffer) noexcept
{
    if (ringLength <= 0)
        return;
    const int n = buffer.getNumSamples();
    const auto start = writePosition.load();
    for (int c = 0; c < std::min(2, buffer.getNumChannels()); ++c)
    {
        const float* data = buffer.getReadPointer(c);
        auto index = (int) (start % ringLength);
        for (int i = 0; i < n; ++i)
        {
            rings[c][(size_t) index].store(data[i], std::memory_order_relaxed);
            if (++index == ringLength)
                index = 0;
        }
    }
}

bool LiveCapture::writeDue() noexcept
{
    return enabled && timerTicks++ % 10 == 0;
}

bool LiveCapture::writeWavFile(const juce::File& file, const Ring* rings, int channels, std::int64_t start, int length,
                               double rate) const
{
    auto stream = std::make_unique<juce::FileOutputStream>(file, 32768);
    if (stream->failedToOpen())
        return false;
    stream->setPosition(0);
    stream->truncate();
    auto* fileStream = stream.get();
    std::unique_ptr<juce::AudioFormatWriter> writer(
        juce::WavAudioFormat().createWriterFor(fileStream, rate, (unsigned int) channels, 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    const auto headerBytes = fileStream->getPosition();

    // Converted piecewise through a small buffer, not a copy of the whole stretch.
    constexpr int piece = 8192;
    juce::AudioBuffer<float> buffer(channels, std::min(piece, length));
    auto index = (int) (start % ringLength);
    bool written = true;
    for (int done = 0; written && done < length;)
    {
        const int n = std::min(piece, length - done);
        for (int c = 0; c < channels; ++c)
        {
            float* out = buffer.getWritePointer(c);
            auto i = index;
            for (int k = 0; k < n; ++k)
            {
                out[k] = rings[c][(size_t) i].load(std::memory_order_relaxed);
                if (++i == ringLength)
                    i = 0;
            }
        }
        index = (int) ((index + (std::int64_t) n) % ringLength);
        written = writer->writeFromAudioSampleBuffer(buffer, 0, n);
        done += n;
    }
    written = writer->flush() && written;
    fileStream->flush();
    written = written && fileStream->getStatus().wasOk();
    writer.reset();

    // A full disk can pass for a successful write in the stream: only the size
    // on disk tells that every sample arrived.
    return written && file.getSize() == headerBytes + (juce::int64) length * channels * (juce::int64) sizeof(float);
}

void LiveCapture::write(double rate, const std::function<juce::String()>& stateText)
{
    const int channels = captureChannels.load();
    if (ringLength <= 0 || channels == 0)
        return;

    const auto written = writePosition.load();
    // No new audio since the last write (transport stopped, plug-in
    // suspended): the files already hold this stretch.
    if (written == lastCapturePosition)
        return;
    const auto length = std::min((std::int64_t)(6.0 * rate), written - (std::int64_t)(0.5 * rate));
    if (length < (std::int64_t) rate || length <= 0)
        return;
    // The stretch ends a quarter of a second behind the newest sample, where
    // the audio thread is not writing while the timer is on time.
    const auto start = written - length - (std::int64_t)(0.25 * rate);

    float loudest = 0.0f;
    for (int c = 0; c < channels; ++c)
        for (auto i = start; i < start + length; i += 7)
            loudest =
                std::max(loudest, std::abs(inputRings[c][(size_t) (i % ringLength)].load(std::memory_order_relaxed)));
    // Quiet stretches keep the last files, which hold something played.
    if (loudest < 0.003f)
        return;
    lastCapturePosition = written;

    juce::String info;
    info << "sampleRate=" << generalNumber(rate) << "\n"
         << "block=" << captureBlock.load() << "\n"
         << "channels=" << channels << "\n"
         << "capturedSamples=" << (juce::int64) length << "\n"
         << "startSampleIndex=" << (juce::int64) start << "\n";
    if (stateText)
        info << stateText() << "\n";

    // All three files are written in full beside the old ones before any of
    // them replaces its predecessor, the info text last: a full disk or a
    // failed write leaves the previous capture whole.
    const auto inputFile = logFolder.getChildFile(productName + "-live-input.wav");
    const auto outputFile = logFolder.getChildFile(productName + "-live-output.wav");
    const auto infoFile = logFolder.getChildFile(productName + "-live-info.txt");
    const auto inputTemporary = temporarySiblingFor(inputFile);
    const auto outputTemporary = temporarySiblingFor(outputFile);
    juce::File infoTemporary;
    bool complete = false;
    try
    {
        complete = writeWavFile(inputTemporary, inputRings, channels, start, (int) length, rate) &&
                   writeWavFile(outputTemporary, outputRings, channels, start, (int) length, rate);
    }
    catch (const std::exception&)
    {
        complete = false;
    }
    if (complete)
        infoTemporary = writeTemporarySibling(infoFile, info.replace("\n", "\r\n"));
    if (complete && infoTemporary != juce::File() && inputTemporary.replaceFileIn(inputFile) &&
        outputTemporary.replaceFileIn(outputFile))
        infoTemporary.replaceFileIn(infoFile);
    for (const auto& leftover : {inputTemporary, outputTemporary, infoTemporary})
        if (leftover != juce::File())
            leftover.deleteFile();
}

} // namespace chorusplovan
