#pragma once

// Shared by the preset tests: a processor and its preset browser in a fresh
// temporary home, helpers to write user files and to read the menu as a list.

#include "editor_test_harness.h"

#include "editor/PresetBrowser.h"
#include "editor/PresetInfo.h"
#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"

#include <memory>
#include <vector>

namespace presettest {
namespace params = chorusplovan::params;

// One line of a menu, sub-menus flattened with the path of their titles.
struct MenuLine
{
    juce::String path; // "" at the top level, "User" inside that sub-menu
    int id = 0;
    juce::String text;
    bool enabled = false;
    bool separator = false;
    bool subMenu = false;
};

inline void collectLines(const juce::PopupMenu& menu, const juce::String& path, std::vector<MenuLine>& lines)
{
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        lines.push_back({path, item.itemID, item.text, item.isEnabled, item.isSeparator, item.subMenu != nullptr});
        if (item.subMenu != nullptr)
            collectLines(*item.subMenu, path.isEmpty() ? item.text : path + "/" + item.text, lines);
    }
}

inline std::vector<MenuLine> linesOf(const juce::PopupMenu& menu)
{
    std::vector<MenuLine> lines;
    collectLines(menu, {}, lines);
    return lines;
}

// Everything in a folder, hidden entries included (a leftover temporary file
// would be one), sorted.
inline juce::StringArray entriesIn(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFilesAndDirectories))
        names.add(entry.getFile().getFileName());
    names.sort(false);
    return names;
}

// Writes a picture for a person to look at, only when PLOVAN_TEST_PICTURES
// names a folder: tests otherwise never write outside their home.
inline void savePictureIfAsked(const juce::Image& image, const juce::String& fileName)
{
    const auto folderName = juce::SystemStats::getEnvironmentVariable("PLOVAN_TEST_PICTURES", {});
    if (folderName.isEmpty() || !juce::File::isAbsolutePath(folderName))
        return;
    const juce::File folder(folderName);
    folder.createDirectory();
    juce::FileOutputStream out(folder.getChildFile(fileName));
    if (!out.openedOk())
        return;
    out.setPosition(0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream(image, out);
}

inline juce::String utf8(const char* text)
{
    return juce::String::fromUTF8(text);
}

// A processor with its browser, in a home of its own.
class PresetFixture : public ::testing::Test
{
protected:
    editortest::ScopedTemporaryHome home;
    chorusplovan::ChorusPlovanProcessor processor;
    std::unique_ptr<chorusplovan::PresetBrowser> browser = std::make_unique<chorusplovan::PresetBrowser>(processor);

    juce::File folder() const { return browser->getPresetsFolder(); }

    juce::File writeUserFile(const juce::String& fileName, const juce::String& text)
    {
        folder().createDirectory();
        const auto file = folder().getChildFile(fileName);
        EXPECT_TRUE(file.replaceWithText(text, false, false, nullptr)) << fileName;
        return file;
    }

    juce::RangedAudioParameter& parameter(const char* id) { return *processor.valueTreeState.getParameter(id); }
    float normalised(const char* id) { return parameter(id).getValue(); }
    float plain(const char* id) { return processor.valueTreeState.getRawParameterValue(id)->load(); }

    void setNormalised(const char* id, float value) { parameter(id).setValueNotifyingHost(value); }

    static const chorusplovan::PresetInfo* findPreset(const std::vector<chorusplovan::PresetInfo>& list,
                                                      const juce::String& name)
    {
        for (const auto& p : list)
            if (p.name == name)
                return &p;
        return nullptr;
    }

    // A user list entry for any file, listed or not.
    static chorusplovan::PresetInfo userFile(const juce::File& file)
    {
        return {file.getFileNameWithoutExtension(), false, file, {}};
    }
};
} // namespace presettest
