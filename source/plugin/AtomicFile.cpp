#include "plugin/AtomicFile.h"

namespace chorusplovan {
juce::File temporarySiblingFor(const juce::File& target)
{
    // A per-write random name: two instances saving at once never share a
    // temporary file, and a leftover from a crash is never appended to.
    const auto suffix = juce::String::toHexString(juce::Random::getSystemRandom().nextInt64());
    return target.getSiblingFile("." + target.getFileName() + "." + suffix + ".tmp");
}

namespace {
bool writeNewFile(const juce::File& file, const juce::String& utf8Text)
{
    const auto bytes = utf8Text.getNumBytesAsUTF8();
    {
        juce::FileOutputStream out(file, 16384);
        if (out.failedToOpen())
            return false;
        // The name is fresh, but never trust that the file is empty.
        out.setPosition(0);
        out.truncate();
        const bool written = out.write(utf8Text.toRawUTF8(), bytes);
        out.flush();
        if (!written || !out.getStatus().wasOk())
            return false;
    }
    // The stream takes a short write (a full disk) for success: only the
    // size on disk tells, and a cut-off file must never replace a whole one.
    return file.getSize() == static_cast<juce::int64>(bytes);
}
} // namespace

juce::File writeTemporarySibling(const juce::File& target, const juce::String& utf8Text)
{
    if (target.getFullPathName().isEmpty() || target.isDirectory())
        return {};
    if (!target.getParentDirectory().createDirectory())
        return {};

    const auto temporary = temporarySiblingFor(target);
    if (writeNewFile(temporary, utf8Text))
        return temporary;
    temporary.deleteFile();
    return {};
}

bool replaceFileAtomically(const juce::File& target, const juce::String& utf8Text)
{
    const auto temporary = writeTemporarySibling(target, utf8Text);
    if (temporary == juce::File())
        return false;
    if (temporary.replaceFileIn(target))
        return true;

    temporary.deleteFile();
    return false;
}
} // namespace chorusplovan
