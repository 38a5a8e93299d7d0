// The PRESETS menu read as data, without a display: a choice acts on the
// preset its line showed even when files come or go while the menu is open,
// and every name is shown on one line, cut where it would be too long.
#include "preset_test_support.h"

#include "editor/PresetFileNames.h"
#include "editor/PresetMenu.h"

#include <functional>

namespace {
using chorusplovan::PresetInfo;
using namespace presettest;
namespace presetmenu = chorusplovan::presetmenu;

class PresetMenuChoiceTest : public PresetFixture
{
public:
    using PresetFixture::folder;

    void SetUp() override
    {
        writePreset("Bright.preset", "Bright", 0.2);
        writePreset("Calm.preset", "Calm", 0.4);
        writePreset("Dark.preset", "Dark", 0.6);
        browser->askToConfirmDelete = [this](const PresetInfo& preset, std::function<void(int)> answer) {
            asked.push_back(preset);
            pendingAnswer = std::move(answer);
        };
    }

    juce::File writePreset(const juce::String& fileName, const juce::String& name, double depth)
    {
        return writeUserFile(fileName, R"({"name": ")" + name + R"(", "params": {"rate": 0.5, "depth": )" +
                                           juce::String(depth) + "}}");
    }

    // The id of the line reading text in the sub-menu path of a menu.
    static int idOf(const juce::PopupMenu& menu, const juce::String& path, const juce::String& text)
    {
        for (const auto& line : linesOf(menu))
            if (line.path == path && line.text == text && line.enabled)
                return line.id;
        ADD_FAILURE() << "no line " << text << " in " << path;
        return 0;
    }

    std::vector<PresetInfo> asked;
    std::function<void(int)> pendingAnswer;
};

// Each row opens the menu, changes the folder while it is open, then picks a
// line: the choice must act on the preset that line showed, found by its
// file, or do nothing when that file is gone.
TEST_F(PresetMenuChoiceTest, AChoiceActsOnTheFileItsLineShowed)
{
    struct Row
    {
        const char* what;
        std::function<void(PresetMenuChoiceTest&)> meanwhile;
        const char* path;     // "User", "Factory" or "Delete User Preset..."
        const char* picked;   // the line's text
        const char* expected; // the preset loaded or asked about; nullptr: nothing happens
        double depth = 0;     // of the loaded preset
    };
    const std::vector<Row> rows{
        {"nothing changed", [](auto&) {}, "User", "Calm", "Calm", 0.4},
        {"a preset added before it", [](auto& t) { t.writePreset("Airy.preset", "Airy", 0.1); }, "User", "Calm", "Calm",
         0.4},
        {"a preset added after it", [](auto& t) { t.writePreset("Eerie.preset", "Eerie", 0.8); }, "User", "Dark",
         "Dark", 0.6},
        {"a preset before it removed", [](auto& t) { t.folder().getChildFile("Bright.preset").deleteFile(); }, "User",
         "Calm", "Calm", 0.4},
        {"the chosen file removed", [](auto& t) { t.folder().getChildFile("Calm.preset").deleteFile(); }, "User",
         "Calm", nullptr},
        {"the last file removed", [](auto& t) { t.folder().getChildFile("Dark.preset").deleteFile(); }, "User", "Dark",
         nullptr},
        {"the chosen file removed, another of its name saved",
         [](auto& t) {
             t.folder().getChildFile("Calm.preset").deleteFile();
             t.writePreset("Calm (2).preset", "Calm", 0.9);
         },
         "User", "Calm", nullptr},
        {"the chosen file saved again with new values", [](auto& t) { t.writePreset("Calm.preset", "Calm", 0.45); },
         "User", "Calm", "Calm", 0.45},
        {"the chosen file renamed inside", [](auto& t) { t.writePreset("Calm.preset", "Quiet", 0.3); }, "User", "Calm",
         "Quiet", 0.3},
        {"every user file removed", [](auto& t) { t.folder().deleteRecursively(); }, "User", "Bright", nullptr},
        {"a factory preset while user files come", [](auto& t) { t.writePreset("Airy.preset", "Airy", 0.1); },
         "Factory", "Deep Warble", "Deep Warble", 1.0},
        {"delete, nothing changed", [](auto&) {}, "Delete User Preset...", "Calm", "Calm"},
        {"delete, a preset added before it", [](auto& t) { t.writePreset("Airy.preset", "Airy", 0.1); },
         "Delete User Preset...", "Calm", "Calm"},
        {"delete, a preset before it removed", [](auto& t) { t.folder().getChildFile("Bright.preset").deleteFile(); },
         "Delete User Preset...", "Calm", "Calm"},
        {"delete, the chosen file removed", [](auto& t) { t.folder().getChildFile("Calm.preset").deleteFile(); },
         "Delete User Preset...", "Calm", nullptr},
        {"delete, the last file removed", [](auto& t) { t.folder().getChildFile("Dark.preset").deleteFile(); },
         "Delete User Preset...", "Dark", nullptr},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        folder().deleteRecursively();
        SetUp();
        asked.clear();
        browser->handleMenuResult(presetmenu::restoreDefaults, nullptr);
        setNormalised(params::depth, 0.05f);

        const presetmenu::ShownPresets shown{browser->getFactoryPresets(), browser->getUserPresets()};
        const auto id = idOf(presetmenu::build(shown, {}), row.path, row.picked);
        const auto shownFile = folder().getChildFile(juce::String(row.picked) + ".preset");

        row.meanwhile(*this);
        browser->handleMenuResult(id, nullptr, shown);

        const bool deleting = juce::String(row.path).startsWith("Delete");
        if (row.expected == nullptr)
        {
            EXPECT_TRUE(asked.empty());
            EXPECT_NEAR(normalised(params::depth), 0.05f, 1e-6f);
            EXPECT_TRUE(browser->getCurrentPresetName().isEmpty());
        }
        else if (deleting)
        {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].name, row.expected);
            EXPECT_EQ(asked[0].file, shownFile);
            EXPECT_NEAR(normalised(params::depth), 0.05f, 1e-6f);

            // "Delete" removes exactly that file.
            const auto before = browser->getUserPresets().size();
            pendingAnswer(1);
            EXPECT_FALSE(shownFile.exists());
            EXPECT_EQ(browser->getUserPresets().size(), before - 1);
        }
        else
        {
            EXPECT_TRUE(asked.empty());
            EXPECT_EQ(browser->getCurrentPresetName(), row.expected);
            if (juce::String(row.path) == "Factory")
                EXPECT_NEAR(plain(params::depth), static_cast<float>(row.depth), 1e-6f);
            else
                EXPECT_NEAR(normalised(params::depth), static_cast<float>(row.depth), 1e-6f);
        }
    }
}

// A menu built from the lists as they are now, without a shown menu kept:
// the same as choosing at once.
TEST_F(PresetMenuChoiceTest, ChoosingAtOnceActsOnTheListsAsTheyAre)
{
    const auto menu = browser->buildMenu();
    browser->handleMenuResult(idOf(menu, "User", "Calm"), nullptr);
    EXPECT_EQ(browser->getCurrentPresetName(), "Calm");
    browser->handleMenuResult(idOf(menu, "Delete User Preset...", "Dark"), nullptr);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].file, folder().getChildFile("Dark.preset"));
}

// The choice of a line the shown menu never had does nothing, even when the
// lists read now are longer.
TEST_F(PresetMenuChoiceTest, APositionTheMenuDidNotShowDoesNothing)
{
    const presetmenu::ShownPresets shown{browser->getFactoryPresets(), browser->getUserPresets()};
    writePreset("Eerie.preset", "Eerie", 0.8);
    setNormalised(params::depth, 0.05f);
    browser->handleMenuResult(presetmenu::userFirst + 3, nullptr, shown);
    browser->handleMenuResult(presetmenu::deleteFirst + 3, nullptr, shown);
    browser->handleMenuResult(presetmenu::factoryFirst + 3, nullptr, shown);
    EXPECT_TRUE(asked.empty());
    EXPECT_NEAR(normalised(params::depth), 0.05f, 1e-6f);
    EXPECT_TRUE(browser->getCurrentPresetName().isEmpty());
}

PresetInfo userPreset(const juce::String& name)
{
    return {name, false, juce::File("/tmp/" + juce::String(name.hashCode64()) + ".preset"), {}};
}

// Hand-made names: every line of the menu, the header included, is one line
// of text without control characters, and long names are cut with "…".
TEST(PresetMenuText, NamesAreShownOnOneLine)
{
    const auto c = [](juce::juce_wchar ch) { return juce::String::charToString(ch); };
    struct Row
    {
        const char* what;
        juce::String name;
        juce::String shown;
    };
    const std::vector<Row> rows{
        {"line feed", "Two\nLines", "Two Lines"},
        {"carriage return and line feed", "Two\r\nLines", "Two  Lines"},
        {"tab", "A\tB", "A B"},
        {"other control characters", "A" + c(1) + c(0x1b) + c(0x7f) + "B", "A   B"},
        {"next line (C1 control)", "A" + c(0x85) + "B", "A B"},
        {"line and paragraph separators", "A" + c(0x2028) + "B" + c(0x2029) + "C", "A B C"},
        {"plain", utf8(u8"Żółw 日本語"), utf8(u8"Żółw 日本語")},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        const std::vector<PresetInfo> user{userPreset(row.name)};
        int checked = 0;
        for (const auto& line : linesOf(presetmenu::build({}, user, row.name)))
        {
            if (line.path == "User" || line.path == "Delete User Preset...")
            {
                EXPECT_EQ(line.text, row.shown);
                ++checked;
            }
            else if (line.id == presetmenu::header)
            {
                EXPECT_EQ(line.text, "Preset: " + row.shown);
                ++checked;
            }
        }
        EXPECT_EQ(checked, 3);
    }
}

TEST(PresetMenuText, LongNamesAreCutWithAnEllipsis)
{
    const auto ellipsis = juce::String::charToString(0x2026);
    const auto font = juce::LookAndFeel::getDefaultLookAndFeel().getPopupMenuFont();

    enum class Cut
    {
        no,
        yes,
        whenDrawnTooWide // depends on the glyphs of the installed fonts
    };
    struct Row
    {
        const char* what;
        juce::String name;
        Cut cut;
    };
    const std::vector<Row> rows{
        {"60,000 letters", juce::String::repeatedString("a", 60000), Cut::yes},
        {"60,000 line breaks and letters", juce::String::repeatedString("x\n", 30000), Cut::yes},
        {"64 narrow letters", juce::String::repeatedString("i", 64), Cut::no},
        {"65 narrow letters", juce::String::repeatedString("i", 65), Cut::yes},
        {"64 wide CJK characters", juce::String::repeatedString(utf8(u8"語"), 64), Cut::whenDrawnTooWide},
        {"64 capital Ws", juce::String::repeatedString("W", 64), Cut::whenDrawnTooWide},
        {"64 wide ligatures", juce::String::repeatedString(juce::String::charToString(0xfdfd), 64),
         Cut::whenDrawnTooWide},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        const auto text = presetmenu::lineText(row.name);
        EXPECT_LE(text.length(), chorusplovan::presetnames::maxMenuNameCodePoints);
        EXPECT_LE(font.getStringWidthFloat(text), presetmenu::maxNameWidth);
        EXPECT_FALSE(text.containsAnyOf("\r\n\t"));

        const bool cut = row.cut == Cut::yes || (row.cut == Cut::whenDrawnTooWide &&
                                                 font.getStringWidthFloat(row.name) > presetmenu::maxNameWidth);
        if (cut)
        {
            EXPECT_TRUE(text.endsWith(ellipsis)) << text;
            const auto kept = text.dropLastCharacters(1).trimEnd();
            EXPECT_TRUE(row.name.replaceCharacter('\n', ' ').startsWith(kept)) << text;
            // No more is cut than the width asks.
            const auto oneMore = row.name.replaceCharacter('\n', ' ').substring(0, kept.length() + 1);
            EXPECT_TRUE(oneMore.length() > chorusplovan::presetnames::maxMenuNameCodePoints - 1 ||
                        font.getStringWidthFloat(oneMore + ellipsis) > presetmenu::maxNameWidth)
                << text;
        }
        else
        {
            EXPECT_EQ(text, row.name);
        }
    }

    // With any font that draws Latin letters, 64 capitals are too wide.
    if (font.getStringWidthFloat("W") > 0.0f)
    {
        EXPECT_TRUE(presetmenu::lineText(juce::String::repeatedString("W", 64)).endsWith(ellipsis));
    }
}
} // namespace
