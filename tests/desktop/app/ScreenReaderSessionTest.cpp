#include "desktop/text/Strings.h"
#include "support/AccessibleApplication.h"
#include "support/ShellSupport.h"
#include "support/TestSupport.h"
#include "support/X11TestInput.h"

#include <gtest/gtest.h>
#include <memory>

#include <atspi/atspi-constants.h>

using namespace quilo;
using namespace quilo::test;

namespace {

const QString kLaunchDone = QStringLiteral("LaunchWiring: launch steps done");
const QString kAccessible = QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");

// The program as a screen reader's user has it: started as a user starts it,
// driven with X keys alone and read over the session's accessibility bus.
class ScreenReaderSession : public ::testing::Test {
protected:
    using Element = AccessibleApplication::Element;

    // Starts the program on `seed`'s library, set up (a model installed) when
    // the seed says setup is done, and waits until its window is read.
    void start(const LibrarySeed& seed)
    {
        ASSERT_TRUE(seedLibrary(home, seed));
        if (seed.onboardingCompleted) {
            ASSERT_TRUE(installDefaultWhisperModel(home));
        }
        program = std::make_unique<RunningProgram>(home, QStringList{kAccessible});
        ASSERT_TRUE(program->waitForLog(kLaunchDone)) << program->log().toStdString();
        ASSERT_TRUE(waitUntil([&] { return windowOfProcess(program->pid()).has_value(); }, std::chrono::seconds(30)));
        reader = AccessibleApplication::ofProcess(program->pid(), std::chrono::seconds(20));
        ASSERT_TRUE(reader.has_value());
    }
    void TearDown() override
    {
        if (!program) return;
        program->terminate();
        EXPECT_TRUE(program->waitForExit()) << program->log().toStdString();
    }

    // What a screen reader says has the focus: "role: name".
    QString focused()
    {
        const auto element = reader->focused();
        return element ? said(*element) : QStringLiteral("nothing");
    }
    QString said(const Element& element)
    {
        return reader->roleName(element) + QStringLiteral(": ") + reader->name(element);
    }
    bool focusIs(const QString& expected)
    {
        return waitUntil([&] { return focused() == expected; }, std::chrono::seconds(5));
    }
    // Presses `key` until the focus is on `expected` (the first key of a
    // window may only bring it the keyboard); false after `presses` presses.
    bool pressUntil(const char* key, const QString& expected, int presses = 12)
    {
        QString now = focused();
        for (int i = 0; i < presses && now != expected; ++i) {
            const QString before = now;
            keyboard.tap(key);
            // Until the key has moved the focus, or clearly will not.
            waitUntil([&] { return (now = focused()) != before; }, std::chrono::milliseconds(1500));
        }
        return now == expected;
    }
    // From the page list, with its arrows, to the page with this title.
    void openPage(const char* titleKey)
    {
        static const char* const kPages[] = {"status",      "history",  "notes",    "rules",
                                             "corrections", "snippets", "settings", "how_to_use"};
        auto place = [](const QString& said) {
            for (int i = 0; i < int(std::size(kPages)); ++i)
                if (said == QStringLiteral("list item: ") + uiText(kPages[i])) return i;
            return 0;  // not on the list yet: the first key brings the keyboard there
        };
        const QString row = QStringLiteral("list item: ") + uiText(titleKey);
        const bool down = place(row) >= place(focused());
        ASSERT_TRUE(pressUntil(down ? "Down" : "Up", row)) << focused().toStdString();
    }
    // The question a delete asks, answered with Tab and Space: it opens on
    // its harmless answer.
    void confirmDelete()
    {
        ASSERT_TRUE(focusIs(QStringLiteral("push button: ") + uiText("cancel"))) << focused().toStdString();
        ASSERT_TRUE(pressUntil("Tab", QStringLiteral("push button: ") + uiText("delete"), 4))
            << focused().toStdString();
        keyboard.tap("space");
    }

    ProgramHome home{ProgramHome::Runtime::ownFolder};
    std::unique_ptr<RunningProgram> program;
    std::optional<AccessibleApplication> reader;
    X11TestKeyboard keyboard;
};

QString row(const QString& name) { return QStringLiteral("list item: ") + name; }
QString onRow(const QString& name) { return row(uiTextArg("list_row_name", {name, uiText("list_row_on")})); }
QString button(const char* key) { return QStringLiteral("push button: ") + uiText(key); }

}  // namespace

// A correction, snippet or rule deleted from its detail with the keyboard
// leaves the keyboard in the list, on the row that took its place, where the
// next key acts; the last one's delete leaves it on the row before, and the
// only one's on the button that creates another.
TEST_F(ScreenReaderSession, AfterADeleteInAnEditingListTheKeyboardGoesOnInTheList)
{
    LibrarySeed seed;
    seed.onboardingCompleted = true;
    seed.corrections = {{QStringLiteral("Alpha"), QStringLiteral("Alpha prompt")},
                        {QStringLiteral("Beta"), QStringLiteral("Beta prompt")},
                        {QStringLiteral("Gamma"), QStringLiteral("Gamma prompt")}};
    seed.snippets = {{QStringLiteral("alpha"), QStringLiteral("Alpha text")},
                     {QStringLiteral("beta"), QStringLiteral("Beta text")}};
    seed.rules = {{QStringLiteral("Mail"), QStringLiteral("org.example.Mail"), QStringLiteral("Be polite.")}};
    ASSERT_NO_FATAL_FAILURE(start(seed));

    struct Case {
        const char* page;
        QString first;      // the row Tab enters the list on
        QString listed;     // the row chosen with the arrows, then deleted
        QString after;      // where the keyboard is then
        const char* next;   // a key, and where the focus is after it
        QString nextFocus;  // (none: no key)
    };
    const Case cases[] = {
        {"corrections", onRow(QStringLiteral("Alpha")), onRow(QStringLiteral("Beta")), onRow(QStringLiteral("Gamma")),
         "Up", onRow(QStringLiteral("Alpha"))},
        // Space turns the switch of the row the keyboard is on.
        {"snippets", onRow(QStringLiteral("alpha")), onRow(QStringLiteral("beta")), onRow(QStringLiteral("alpha")),
         "space", row(uiTextArg("list_row_name", {QStringLiteral("alpha"), uiText("list_row_off")}))},
        {"rules", onRow(QStringLiteral("Mail")), onRow(QStringLiteral("Mail")), button("create_rule"), nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        ASSERT_NO_FATAL_FAILURE(openPage(c.page));
        ASSERT_TRUE(pressUntil("Tab", c.first)) << focused().toStdString();
        ASSERT_TRUE(focused() == c.listed || pressUntil("Down", c.listed, 4)) << focused().toStdString();
        ASSERT_TRUE(pressUntil("Tab", button("delete"))) << focused().toStdString();
        keyboard.tap("space");
        ASSERT_NO_FATAL_FAILURE(confirmDelete());
        EXPECT_TRUE(focusIs(c.after)) << focused().toStdString();
        if (c.next) {
            keyboard.tap(c.next);
            EXPECT_TRUE(focusIs(c.nextFocus)) << focused().toStdString();
        }
        // Round to the page list, for the next page.
        ASSERT_TRUE(pressUntil("Tab", row(uiText(c.page)), 24)) << focused().toStdString();
    }
}

// A dictation or note deleted from its row's menu (the menu key) or from the
// note's detail leaves the keyboard on the row after it (before it, after the
// last), and the arrows go on from there, over rows only; the last one's
// delete leaves the keyboard on the list.
TEST_F(ScreenReaderSession, AfterADeleteInTheLibraryTheKeyboardGoesOnToTheNextRow)
{
    LibrarySeed seed;
    seed.onboardingCompleted = true;
    seed.recordings = {QStringLiteral("First dictation"), QStringLiteral("Second dictation"),
                       QStringLiteral("Third dictation")};
    seed.notes = {QStringLiteral("First note"), QStringLiteral("Second note"), QStringLiteral("Third note")};
    ASSERT_NO_FATAL_FAILURE(start(seed));
    const QString menuDelete = QStringLiteral("menu item: ") + uiText("delete");
    auto deleteFromMenu = [&] {
        keyboard.tap("Menu");
        ASSERT_TRUE(pressUntil("Down", menuDelete, 3)) << focused().toStdString();
        keyboard.tap("Return");
    };

    ASSERT_NO_FATAL_FAILURE(openPage("history"));
    ASSERT_TRUE(pressUntil("Tab", row(QStringLiteral("Third dictation")))) << focused().toStdString();
    ASSERT_TRUE(pressUntil("Down", row(QStringLiteral("Second dictation")), 2)) << focused().toStdString();
    ASSERT_NO_FATAL_FAILURE(deleteFromMenu());
    EXPECT_TRUE(focusIs(row(QStringLiteral("First dictation")))) << focused().toStdString();
    keyboard.tap("Up");
    EXPECT_TRUE(focusIs(row(QStringLiteral("Third dictation")))) << focused().toStdString();
    ASSERT_TRUE(pressUntil("Tab", row(uiText("history")), 24)) << focused().toStdString();

    ASSERT_NO_FATAL_FAILURE(openPage("notes"));
    ASSERT_TRUE(pressUntil("Tab", row(QStringLiteral("Third note")))) << focused().toStdString();
    ASSERT_TRUE(pressUntil("Down", row(QStringLiteral("Second note")), 2)) << focused().toStdString();
    ASSERT_TRUE(pressUntil("Tab", button("delete"))) << focused().toStdString();
    keyboard.tap("space");
    ASSERT_NO_FATAL_FAILURE(confirmDelete());
    EXPECT_TRUE(focusIs(row(QStringLiteral("First note")))) << focused().toStdString();
    // The last row's delete: the keyboard goes back a row.
    ASSERT_NO_FATAL_FAILURE(deleteFromMenu());
    EXPECT_TRUE(focusIs(row(QStringLiteral("Third note")))) << focused().toStdString();
    ASSERT_NO_FATAL_FAILURE(deleteFromMenu());
    EXPECT_TRUE(focusIs(QStringLiteral("list: ") + uiText("notes"))) << focused().toStdString();
}
