// Snippet expansion against a real library file, with the clipboard, the
// keys and the active window faked.
#include "core/Log.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/pipeline/ClipboardService.h"
#include "desktop/tools/SnippetsService.h"
#include "platform/clipboard/FakeClipboard.h"
#include "support/StoreFixture.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

using namespace quilo;
using namespace std::chrono_literals;
using Error = SnippetValidationError;

namespace {

constexpr quint64 kEditorClient = 0x600000;

platform::FrontmostApplication application(const QString& id)
{
    return {id, id, 42, kEditorClient | 0x12, kEditorClient};
}

class SnippetsServiceTest : public test::StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        clipboard->content = {{{{{QStringLiteral("UTF8_STRING"), QByteArray("user text")}}}}};
        frontmost->current = application(QStringLiteral("Editor"));
        // The focused editor fetches the text when it sees the paste keys.
        injector->onChord = [this](platform::EditChord) {
            if (!clipboard->currentOffer) return;
            clipboard->currentOffer->noteRequest(kEditorClient);
            pasted.append(clipboard->currentOffer->text());
        };
        service.setModelContainer(container.get());
        // The focused field, as the accessibility bus shows it: by default an
        // editor that takes every key typed into it.
        fields->onFocusedField = [this](int n) {
            if (!fieldFound) return platform::SelectedTextSource::FocusedField{};
            if (!fieldReadable) return platform::SelectedTextSource::FocusedField{true, std::nullopt};
            return platform::SelectedTextSource::FocusedField{true, fieldText.right(n)};
        };
        service.setFieldSource(fields);
        // The key tap: the marks of a hold, and the keys it typed again, come
        // back from the event loop in the order they happened.
        injector->onMark = [this](quint64 client, quint32 tag) {
            QMetaObject::invokeMethod(
                &service, [this, client, tag] { service.onKeyStreamMark(client, tag); }, Qt::QueuedConnection);
        };
        injector->onRetype = [this](const QStringList& typed) {
            retyped += typed;
            for (const QString& key : typed) {
                fieldText += key;
                QMetaObject::invokeMethod(&service, [this, key] { service.handleTyped(key); }, Qt::QueuedConnection);
            }
        };
        addSnippet("sig", "Signature");
    }

    Snippet addSnippet(const QString& trigger, const QString& expansion, bool enabled = true)
    {
        Snippet snippet = Snippet::make(trigger, expansion);
        snippet.isEnabled = enabled;
        context().insert(snippet);
        EXPECT_TRUE(context().save().has_value());
        return snippet;
    }

    // Types each entry as one key press; "<reset>", "<click>" and "<window>"
    // stand for a key without text, a mouse press and another active window.
    void type(const QStringList& keys)
    {
        for (const QString& key : keys) {
            if (pressSpecial(key)) continue;
            if ((key != u"\r" && key != u"\t") || fieldTakesBreaks)
                fieldText += key == u"\r" ? QStringLiteral("\n") : key;
            service.handleTyped(key);
        }
        ASSERT_TRUE(test::waitUntil([&] { return !service.isExpanding(); }, 5s));
    }
    // "<reset>", "<click>" and "<window>" (see type()); false for a key with text.
    bool pressSpecial(const QString& key)
    {
        if (key == u"<reset>")
            service.resetBuffer();
        else if (key == u"<click>")
            service.onMousePress();
        else if (key == u"<window>")
            frontmost->activate(application(QStringLiteral("Other")));
        else
            return false;
        return true;
    }
    static QStringList keys(const QString& text)
    {
        QStringList out;
        for (QChar c : text) out.append(QString(c));
        return out;
    }

    std::shared_ptr<platform::FakeClipboard> clipboard = std::make_shared<platform::FakeClipboard>();
    std::shared_ptr<platform::FakeKeyInjector> injector = std::make_shared<platform::FakeKeyInjector>();
    std::shared_ptr<platform::FakeFrontmostApplicationProvider> frontmost =
        std::make_shared<platform::FakeFrontmostApplicationProvider>();
    ClipboardService clipboardService{clipboard, injector, frontmost};
    SettingsManager settings;
    SnippetsService service{clipboardService, settings};
    std::shared_ptr<platform::FakeSelectedTextSource> fields = std::make_shared<platform::FakeSelectedTextSource>();
    QString fieldText;
    bool fieldFound = true;
    bool fieldReadable = true;
    bool fieldTakesBreaks = true;
    QStringList pasted;
    QStringList retyped;  // what the release typed again
};

}  // namespace

TEST(SnippetValidation, FirstBrokenRuleInOrder)
{
    const QStringList existing{QStringLiteral("sig"), QStringLiteral("caf\u00e9")};
    struct Case {
        const char* name;
        QString trigger;
        QString expansion;
        std::optional<Error> error;
    } cases[] = {
        {"valid", "addr", "Main Street 1", std::nullopt},
        {"one character, empty expansion", "a", "", Error::triggerTooShort},
        {"empty trigger", "", "x", Error::triggerTooShort},
        {"one character of two code points", "e\u0301", "x", Error::triggerTooShort},
        {"emoji sequence is one character", "\U0001F469\u200D\U0001F4BB", "x", Error::triggerTooShort},
        {"30 characters", QString(30, u'a'), "x", std::nullopt},
        {"31 characters", QString(31, u'a'), "x", Error::triggerTooLong},
        {"30 accented characters of 60 code units", QString("e\u0301").repeated(30), "x", std::nullopt},
        {"trailing space", "sig ", "x", Error::triggerWhitespace},
        {"tab inside", "s\tg", "x", Error::triggerWhitespace},
        {"line break", "si\ng", "x", Error::triggerWhitespace},
        {"no-break space", "si\u00a0g", "x", Error::triggerWhitespace},
        {"ideographic space", "si\u3000g", "x", Error::triggerWhitespace},
        {"colon", "re:", "x", Error::triggerBoundaryChar},
        {"apostrophe", "it's", "x", Error::triggerBoundaryChar},
        {"brace", "{x", "x", Error::triggerBoundaryChar},
        {"other punctuation is fine", "@@mail", "x", std::nullopt},
        {"whitespace before boundary", "a :", "x", Error::triggerWhitespace},
        {"expansion of spaces and newlines", "addr", "  \n\t \n", Error::expansionEmpty},
        {"empty expansion before a duplicate", "sig", "", Error::expansionEmpty},
        {"duplicate", "sig", "x", Error::triggerDuplicate},
        {"duplicate in another normal form", "cafe\u0301", "x", Error::triggerDuplicate},
        {"differs only in case", "SIG", "x", std::nullopt},
        {"expansion with surrounding spaces", "addr", "  text  ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SnippetsService::validate(c.trigger, c.expansion, existing), c.error) << c.name;
}

// Each case types into an editor with "sig" → "Signature" stored; it names the
// BackSpaces sent and the text pasted, or nothing when no expansion happens.
TEST_F(SnippetsServiceTest, TypingExpandsTriggersAtWordBoundaries)
{
    addSnippet("mysig", "My Signature");
    addSnippet("off", "Never", false);
    addSnippet("caf\u00e9", "Coffee");
    struct Case {
        const char* name;
        QStringList keys;
        QList<int> backspaces;
        QStringList pasted;
    } cases[] = {
        {"space", keys("sig "), {4}, {"Signature "}},
        {"tab", keys("sig\t"), {4}, {"Signature\t"}},
        {"line feed", keys("sig\n"), {4}, {"Signature\n"}},
        {"return becomes a line feed", keys("sig\r"), {4}, {"Signature\n"}},
        {"full stop and a space", keys("sig."), {4}, {"Signature. "}},
        {"comma and a space", keys("sig,"), {4}, {"Signature, "}},
        {"quote and a space", keys("sig\""), {4}, {"Signature\" "}},
        {"inside a word", keys("xsig "), {}, {}},
        {"after an opening parenthesis", keys("(sig "), {4}, {"Signature "}},
        {"after earlier words", keys("hi there sig "), {4}, {"Signature "}},
        {"longest trigger wins", keys("mysig "), {6}, {"My Signature "}},
        {"case matters", keys("Sig "), {}, {}},
        {"switched off", keys("off "), {}, {}},
        {"delete characters stay in the buffer", keys("sgi\x7f\x7fig "), {}, {}},
        {"key without text between", QStringList{"s", "i", "<reset>", "g", " "}, {}, {}},
        {"click between", QStringList{"s", "i", "<click>", "g", " "}, {}, {}},
        {"other window between", QStringList{"s", "i", "<window>", "g", " "}, {}, {}},
        {"typed again after a click", QStringList{"s", "i", "<click>", "s", "i", "g", " "}, {4}, {"Signature "}},
        {"canonically equivalent spelling", keys("cafe\u0301 "), {5}, {"Coffee "}},
        {"text of several characters in one press", QStringList{"si", "g "}, {4}, {"Signature "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.resetBuffer();
        injector->backspaces.clear();
        pasted.clear();
        type(c.keys);
        EXPECT_EQ(injector->backspaces, c.backspaces);
        EXPECT_EQ(pasted, c.pasted);
        EXPECT_EQ(clipboard->content.items.value(0).representations.value(0).data, QByteArray("user text"));
    }
}

TEST_F(SnippetsServiceTest, BufferKeepsTheLast64Characters)
{
    type(keys(QString(64, u'a')));
    EXPECT_EQ(service.buffer(), QString(64, u'a'));
    type({QStringLiteral("b")});
    EXPECT_EQ(service.buffer(), QString(63, u'a') + u'b');
    // Characters, not code units: 64 accented letters stay whole.
    type(QStringList(65, QStringLiteral("e\u0301")));
    EXPECT_EQ(service.buffer(), QStringLiteral("e\u0301").repeated(64));
    // However long the text before it, a trigger after a boundary matches.
    type(keys(QString(100, u'x') + QStringLiteral(" sig ")));
    EXPECT_EQ(injector->backspaces, QList<int>{4});
}

TEST_F(SnippetsServiceTest, NothingExpandsWhileInactiveAndTheBufferStartsEmpty)
{
    struct Case {
        const char* name;
        std::function<void()> deactivate;
        std::function<void()> reactivate;
    } cases[] = {
        {"recording", [&] { service.setRecordingProbe([] { return true; }); },
         [&] { service.setRecordingProbe([] { return false; }); }},
        {"switched off in the settings",
         [&] {
             AppSettings off = AppSettings::makeDefault();
             off.snippetsEnabled = false;
             settings.sync(off, {});
         },
         [&] { settings.sync(AppSettings::makeDefault(), {}); }},
        {"no library yet", [&] { service.setModelContainer(nullptr); },
         [&] { service.setModelContainer(container.get()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        injector->backspaces.clear();
        type(keys(QStringLiteral("xx si")));
        c.deactivate();
        type(keys(QStringLiteral("g sig ")));
        EXPECT_EQ(service.buffer(), QString());
        EXPECT_TRUE(injector->backspaces.isEmpty());
        c.reactivate();
        // What was typed while inactive does not count afterwards.
        type(keys(QStringLiteral("g ")));
        EXPECT_TRUE(injector->backspaces.isEmpty());
        type(keys(QStringLiteral("sig ")));
        EXPECT_EQ(injector->backspaces, QList<int>{4});
    }
}

// Keys typed after the boundary never end up in front of the expansion or in
// place of the trigger. Those that reached the field before the keyboard was
// held are deleted with the trigger and pasted behind the expansion; those
// typed while it was held come after it, typed again. The BackSpaces and the
// paste keys themselves, coming back through the key tap, change nothing.
TEST_F(SnippetsServiceTest, KeysTypedDuringAnExpansionComeAfterIt)
{
    struct Case {
        const char* name;
        QStringList beforeHold;  // reported by the key tap before the hold's marks
        QStringList whileHeld;   // typed while the keyboard is held
        int backspaces;
        QString pasted;
        QString bufferAfter;
        // Reported between the grab and the start of the hold: held too.
        QStringList grabbedBeforeStart = {};
    } cases[] = {
        {"nothing typed on", {}, {}, 4, "Signature ", ""},
        {"a key before the hold", {"m"}, {}, 5, "Signature m", "m"},
        {"keys before and while held", {"m", "o"}, {"r", "e"}, 6, "Signature mo", "more"},
        {"keys while held", {}, {"m", "o", "r", "e"}, 4, "Signature ", "more"},
        {"a boundary and another trigger before the hold", {"s", "i", "g", " "}, {}, 8, "Signature Signature ", ""},
        {"another trigger before the hold and a key after it",
         {"s", "i", "g", ",", "x"},
         {},
         9,
         "Signature Signature, x",
         "x"},
        {"in the same key press", {}, {}, 5, "Signature m", "m"},
        {"a key the grab took before the hold began", {}, {}, 4, "Signature ", "m", {"m"}},
    };
    const auto receive = injector->onChord;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.resetBuffer();
        injector->backspaces.clear();
        pasted.clear();
        injector->held = c.whileHeld + c.grabbedBeforeStart;
        injector->onGrabbed = [&] {
            for (const QString& key : c.grabbedBeforeStart)
                QMetaObject::invokeMethod(&service, [this, key] { service.handleTyped(key); }, Qt::QueuedConnection);
        };
        // By the paste, the key tap has reported the keys held (which wait
        // to be typed again), and reports the BackSpaces and paste keys.
        injector->onChord = [&](platform::EditChord chord) {
            for (const QString& key : c.whileHeld) service.handleTyped(key);
            service.handleTyped(QStringLiteral("\b"));
            service.resetBuffer();
            receive(chord);
        };
        if (QLatin1String(c.name) == QLatin1String("in the same key press"))
            service.handleTyped(QStringLiteral("sig m"));
        else
            for (const char* key : {"s", "i", "g", " "}) service.handleTyped(QString::fromLatin1(key));
        ASSERT_TRUE(service.isExpanding());
        // Reported before the key tap passes the start of the hold.
        for (const QString& key : c.beforeHold) service.handleTyped(key);
        ASSERT_TRUE(test::waitUntil([&] { return !service.isExpanding(); }, 5s));
        EXPECT_EQ(injector->backspaces, QList<int>{c.backspaces});
        EXPECT_EQ(pasted, QStringList{c.pasted});
        EXPECT_FALSE(injector->holdsKeyboard());
        // The keys typed again after the expansion are typing like any other.
        EXPECT_TRUE(test::waitUntil([&] { return service.buffer() == c.bufferAfter; }, 5s))
            << service.buffer().toStdString();
        EXPECT_EQ(clipboard->content.items.value(0).representations.value(0).data, QByteArray("user text"));
        injector->chords.clear();
    }
    injector->onChord = receive;
    injector->onGrabbed = nullptr;
}

// Where the caret may have moved since the boundary, or what reached the field
// cannot be taken back with one BackSpace a character, the trigger stays as
// typed, and every key held comes back.
TEST_F(SnippetsServiceTest, WhereTheTriggerCannotBeReplacedSafelyItStaysAsTyped)
{
    struct Case {
        const char* name;
        QStringList keys;
        std::function<void()> whileSaved;
    } cases[] = {
        {"a key without text", QStringList{"s", "i", "g", " ", "<reset>"}, {}},
        {"a click", QStringList{"s", "i", "g", " ", "<click>"}, {}},
        {"another window", QStringList{"s", "i", "g", " ", "<window>"}, {}},
        {"a tab that may not have been taken", QStringList{"s", "i", "g", " ", "\t"}, {}},
        {"a click while the clipboard is saved", keys("sig "), [&] { service.onMousePress(); }},
        {"a BackSpace while the clipboard is saved", keys("sig "), [&] { service.handleTyped(QStringLiteral("\b")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.resetBuffer();
        frontmost->current = application(QStringLiteral("Editor"));
        injector->backspaces.clear();
        injector->chords.clear();
        pasted.clear();
        clipboard->duringSnapshot = c.whileSaved;
        for (const QString& key : c.keys)
            if (!pressSpecial(key)) service.handleTyped(key);
        ASSERT_TRUE(test::waitUntil([&] { return !service.isExpanding(); }, 5s));
        clipboard->duringSnapshot = nullptr;
        EXPECT_TRUE(injector->backspaces.isEmpty());
        EXPECT_TRUE(pasted.isEmpty());
        EXPECT_TRUE(injector->chords.isEmpty());
        EXPECT_FALSE(injector->holdsKeyboard());
        EXPECT_EQ(clipboard->content.items.value(0).representations.value(0).data, QByteArray("user text"));
    }
    // Typed afresh and left alone, it expands.
    service.resetBuffer();
    type(keys(QStringLiteral("sig ")));
    EXPECT_EQ(injector->backspaces, QList<int>{4});
    EXPECT_EQ(pasted, QStringList{QStringLiteral("Signature ")});
}

TEST_F(SnippetsServiceTest, WithoutTheKeyboardOrWhileAnotherInsertionRunsTheTriggerStaysAsTyped)
{
    injector->holdFailure = QStringLiteral("another client holds the keyboard");
    type(keys(QStringLiteral("sig ")));
    EXPECT_TRUE(injector->backspaces.isEmpty());
    EXPECT_TRUE(injector->chords.isEmpty());
    injector->holdFailure.clear();

    // A dictation's paste would land between the trigger and its BackSpaces.
    auto& queue = clipboardService.transactions();
    test::runTask(queue.acquire());
    std::optional<ClipboardTransactionQueue::Turn> busy(std::in_place, queue);
    type(keys(QStringLiteral("sig ")));
    EXPECT_TRUE(injector->backspaces.isEmpty());
    EXPECT_EQ(injector->holds, 0);
    busy.reset();

    type(keys(QStringLiteral("sig ")));
    EXPECT_EQ(injector->backspaces, QList<int>{4});
}

TEST_F(SnippetsServiceTest, TerminalsNeverExpandOnReturnOrTab)
{
    // As the active window reports them: a terminal with a desktop entry has
    // that entry's id, and only the class (or the entry's category) tells.
    const platform::FrontmostApplication terminals[] = {
        {QStringLiteral("debian-xterm"), QStringLiteral("XTerm"), 42, kEditorClient | 0x12, kEditorClient,
         QStringLiteral("XTerm")},
        {QStringLiteral("org.gnome.Terminal"), QStringLiteral("Terminal"), 42, kEditorClient | 0x12, kEditorClient,
         QStringLiteral("Gnome-terminal")},
        {QStringLiteral("org.kde.konsole"), QStringLiteral("Konsole"), 42, kEditorClient | 0x12, kEditorClient,
         QStringLiteral("konsole")},
        {QStringLiteral("net.example.NewTerm"), QStringLiteral("NewTerm"), 42, kEditorClient | 0x12, kEditorClient,
         QStringLiteral("Newterm"), true},
    };
    for (const auto& terminal : terminals) {
        SCOPED_TRACE(terminal.applicationId.toStdString());
        frontmost->current = terminal;
        injector->backspaces.clear();
        injector->chords.clear();
        pasted.clear();
        type(keys(QStringLiteral("sig\r")));
        type(keys(QStringLiteral("sig\t")));
        type(keys(QStringLiteral("sig\n")));
        EXPECT_TRUE(injector->backspaces.isEmpty());
        EXPECT_TRUE(pasted.isEmpty());
        // Other boundaries expand there, pasted with the terminal's chord.
        type(keys(QStringLiteral("sig ")));
        type(keys(QStringLiteral("sig;")));
        EXPECT_EQ(injector->backspaces, (QList<int>{4, 4}));
        EXPECT_EQ(pasted, (QStringList{"Signature ", "Signature; "}));
        ASSERT_EQ(injector->chords.size(), 2);
        EXPECT_EQ(injector->chords.at(0).applicationId, terminal.windowClass);
    }
    EXPECT_FALSE(platform::isTerminalWindow(platform::FrontmostApplication{
        QStringLiteral("org.gnome.gedit"), QStringLiteral("Text Editor"), 42, 1, 0, QStringLiteral("Gedit")}));
}

TEST_F(SnippetsServiceTest, ReturnAndTabExpandOnlyWhereTheFieldIsSeenToTakeThem)
{
    struct Case {
        const char* name;
        bool found;
        bool readable;
        bool takesBreaks;
        QString typed;
        QList<int> backspaces;
        QStringList pasted;
    } cases[] = {
        {"Return sends or is taken by a completion", true, true, false, "sig\r", {}, {}},
        {"form where Tab moves on", true, true, false, "sig\t", {}, {}},
        {"Return seen to arrive", true, true, true, "sig\r", {4}, {"Signature\n"}},
        {"Tab seen to arrive", true, true, true, "sig\t", {4}, {"Signature\t"}},
        {"text before the caret unreadable: left as typed", true, false, true, "sig\r", {}, {}},
        {"no accessibility: left as typed", false, false, true, "sig\r", {}, {}},
        {"space unchanged where Return would send", true, true, false, "sig ", {4}, {"Signature "}},
        {"punctuation unchanged", false, false, false, "sig!", {4}, {"Signature! "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.resetBuffer();
        fieldText = QStringLiteral("typed before ");
        fieldFound = c.found;
        fieldReadable = c.readable;
        fieldTakesBreaks = c.takesBreaks;
        injector->backspaces.clear();
        pasted.clear();
        type(keys(c.typed));
        EXPECT_EQ(injector->backspaces, c.backspaces);
        EXPECT_EQ(pasted, c.pasted);
    }

    // Typing on while the field is being checked: seen behind the Tab, the
    // keys typed after it come back behind the expansion; not seen there (the
    // field sent the line, or moved on), nothing is deleted.
    fieldFound = true;
    fieldReadable = true;
    fieldTakesBreaks = false;  // the Tab shows only later
    for (const bool tabArrives : {true, false}) {
        SCOPED_TRACE(tabArrives ? "the Tab arrives" : "the Tab never shows");
        injector->backspaces.clear();
        pasted.clear();
        service.resetBuffer();
        for (const char* key : {"s", "i", "g", "\t"}) service.handleTyped(QString::fromLatin1(key));
        ASSERT_TRUE(service.isExpanding());
        fieldText += tabArrives ? QStringLiteral("sig\tx") : QStringLiteral("sigx");
        service.handleTyped(QStringLiteral("x"));
        ASSERT_TRUE(test::waitUntil([&] { return !service.isExpanding(); }, 5s));
        EXPECT_EQ(injector->backspaces, tabArrives ? QList<int>{5} : QList<int>{});
        EXPECT_EQ(pasted, tabArrives ? QStringList{QStringLiteral("Signature\tx")} : QStringList{});
    }
}

TEST_F(SnippetsServiceTest, KeysTypedIntoTheCorrectionPickerAreNotTheFieldsText)
{
    bool pickerOpen = true;
    service.setPickerProbe([&] { return pickerOpen; });
    type(keys(QStringLiteral("sig\r")));
    type(keys(QStringLiteral("sig ")));
    EXPECT_EQ(service.buffer(), QString());
    EXPECT_TRUE(injector->backspaces.isEmpty());
    type(keys(QStringLiteral("si")));
    pickerOpen = false;
    // What was typed in the picker does not combine with what follows it.
    type(keys(QStringLiteral("g ")));
    EXPECT_TRUE(injector->backspaces.isEmpty());
    type(keys(QStringLiteral("sig ")));
    EXPECT_EQ(injector->backspaces, QList<int>{4});
}

TEST_F(SnippetsServiceTest, PlaceholdersAreFilledOnceAndLiterally)
{
    const QDateTime now(QDate(2026, 3, 7), QTime(14, 5));
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    struct Case {
        const char* name;
        QString expansion;
        QLocale locale;
        QString clipboard;
        QString text;
    } cases[] = {
        {"US date with four-digit year", "On {date}", us, "", "On 3/7/2026 "},
        {"German date", "{date}", de, "", "07.03.2026 "},
        {"German time", "{time}", de, "", "14:05 "},
        {"two-digit year widened", "{date}", QLocale(QLocale::Korean), "", "2026. 3. 7. "},
        {"no language: numeric ISO date and time", "{date} {time}", QLocale::c(), "", "2026-03-07 14:05 "},
        {"capitalised placeholder untouched", "{Date} {date}", us, "", "{Date} 3/7/2026 "},
        {"every occurrence", "{date}-{date}", de, "", "07.03.2026-07.03.2026 "},
        {"clipboard", "[{clipboard}]", us, "copied", "[copied] "},
        {"no clipboard text", "a{clipboard}b", us, "", "ab "},
        {"placeholders inside the clipboard stay", "{clipboard}", de, "{date} {time}", "{date} {time} "},
        {"unknown braces stay", "{x}{date", us, "", "{x}{date "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SnippetsService::finishedText(c.expansion, QStringLiteral(" "), now, c.locale, c.clipboard), c.text)
            << c.name;
    EXPECT_TRUE(SnippetsService::formatTime(now, us).contains(QStringLiteral("2:05")))
        << SnippetsService::formatTime(now, us).toStdString();
}

TEST_F(SnippetsServiceTest, ClipboardPlaceholderReadsTheUsersClipboard)
{
    addSnippet("cb", "<{clipboard}>");
    type(keys(QStringLiteral("cb ")));
    EXPECT_EQ(pasted, QStringList{"<user text> "});
    // A clipboard without text inserts nothing.
    clipboard->content = {{{{{QStringLiteral("image/png"), QByteArray("\x89PNG")}}}}};
    type(keys(QStringLiteral("cb ")));
    EXPECT_EQ(pasted.value(1), QStringLiteral("<> "));
    EXPECT_EQ(clipboard->content.items.value(0).representations.value(0).type, QStringLiteral("image/png"));
}

TEST_F(SnippetsServiceTest, AFailingFetchIsLoggedAndTheBoundaryKept)
{
    LogCapture logs;
    rawExecute(QStringLiteral("DROP TABLE snippet"));
    type(keys(QStringLiteral("sig ")));
    EXPECT_TRUE(injector->backspaces.isEmpty());
    EXPECT_EQ(service.buffer(), QStringLiteral("sig "));
    EXPECT_TRUE(logs.contains(QStringLiteral("fetchSnippets failed: ")));
}

// A snippet that cannot be read is left out (and logged); every other one still expands.
TEST_F(SnippetsServiceTest, ADamagedSnippetSwitchesNoOtherOff)
{
    addSnippet("brk", "Broken");
    rawExecute(QStringLiteral("UPDATE snippet SET created_at = 'yesterday' WHERE trigger_text = 'brk'"));
    LogCapture logs;
    type(keys(QStringLiteral("sig ")));
    EXPECT_EQ(pasted, QStringList{QStringLiteral("Signature ")});
    EXPECT_TRUE(logs.contains(QStringLiteral("left out an unreadable row of Snippet")));
    EXPECT_FALSE(logs.contains(QStringLiteral("fetchSnippets failed")));
}

// However an expansion ends, the keyboard is let go and the keys it held are
// typed again.
TEST_F(SnippetsServiceTest, TheKeyboardIsLetGoOnEveryPath)
{
    const auto receive = injector->onChord;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QList<int> backspaces;
    } cases[] = {
        {"the keys cannot be sent", [&] { injector->failure = QStringLiteral("no XTEST"); }, {}},
        {"the clipboard cannot be written", [&] { clipboard->failOffer = true; }, {}},
        {"nobody fetches the paste", [&] { injector->onChord = {}; }, {4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        injector->backspaces.clear();
        retyped.clear();
        injector->held = QStringList{QStringLiteral("x")};
        c.arrange();
        type(keys(QStringLiteral("sig ")));
        EXPECT_EQ(injector->backspaces, c.backspaces);
        EXPECT_TRUE(pasted.isEmpty());
        EXPECT_FALSE(injector->holdsKeyboard());
        EXPECT_EQ(retyped, QStringList{QStringLiteral("x")});
        // Typed again, it is typing like any other.
        EXPECT_TRUE(test::waitUntil([&] { return service.buffer() == QStringLiteral("x"); }, 5s));
        EXPECT_EQ(clipboard->content.items.value(0).representations.value(0).data, QByteArray("user text"));
        service.resetBuffer();
        injector->failure.clear();
        clipboard->failOffer = false;
        injector->onChord = receive;
    }

    // A service that goes away mid-expansion lets go too.
    injector->held = QStringList{QStringLiteral("y")};
    retyped.clear();
    ASSERT_TRUE(test::waitUntil([&] { return !clipboardService.transactions().isBusy(); }, 5s));
    {
        SnippetsService passing(clipboardService, settings);
        passing.setModelContainer(container.get());
        for (const char* key : {"s", "i", "g", " "}) passing.handleTyped(QString::fromLatin1(key));
        ASSERT_TRUE(test::waitUntil([&] { return injector->holdsKeyboard(); }, 5s));
    }
    EXPECT_FALSE(injector->holdsKeyboard());
    EXPECT_EQ(retyped, QStringList{QStringLiteral("y")});
}

// The program quits while the keyboard is held for an expansion whose keys
// have not gone out: the trigger stays as typed, the keys held are typed
// again; and from then on no trigger expands.
TEST_F(SnippetsServiceTest, AfterAQuitNothingMoreGoesOutAndTheTriggerStaysAsTyped)
{
    service.setHoldWidening(300ms);
    injector->held = QStringList{QStringLiteral("x")};
    for (const char* key : {"s", "i", "g", " "}) service.handleTyped(QString::fromLatin1(key));
    ASSERT_TRUE(test::waitUntil([&] { return injector->holdsKeyboard(); }, 5s));
    service.stop();
    ASSERT_TRUE(test::waitUntil([&] { return !service.isExpanding(); }, 5s));
    EXPECT_TRUE(injector->backspaces.isEmpty());
    EXPECT_TRUE(injector->chords.isEmpty());
    EXPECT_FALSE(injector->holdsKeyboard());
    EXPECT_EQ(retyped, QStringList{QStringLiteral("x")});
    const int holds = injector->holds;
    type(keys(QStringLiteral("sig ")));
    EXPECT_EQ(injector->holds, holds);
    EXPECT_TRUE(injector->backspaces.isEmpty());
}

TEST_F(SnippetsServiceTest, TypedTextNeverReachesTheLog)
{
    addSnippet("secret", "Hidden expansion");
    LogCapture logs;
    type(keys(QStringLiteral("mysecret words ")));
    type(keys(QStringLiteral("secret ")));
    EXPECT_EQ(pasted, QStringList{"Hidden expansion "});
    bool expanding = false;
    for (const LogRecord& record : logs.records()) {
        expanding |= record.redacted == QStringLiteral("Expanding snippet trigger=\"<private>\"");
        for (const char* typed : {"secret", "words", "Hidden"})
            EXPECT_FALSE(record.redacted.contains(QLatin1String(typed))) << record.redacted.toStdString();
    }
    EXPECT_TRUE(expanding);
}

// The keyboard is let go once every key pressed while it was held is up, and
// at the latest at the hold's limit however long one stays down.
TEST_F(SnippetsServiceTest, TheKeyboardIsLetGoOnceKeysPressedWhileHeldAreUpOrAtTheLimit)
{
    struct Case {
        const char* name;
        int downPolls;
        bool waitsForTheKeys;
    } cases[] = {
        {"keys let go soon", 3, true},
        {"a key held on and on", 1'000'000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pasted.clear();
        injector->keyDownPolls = c.downPolls;
        QElapsedTimer clock;
        clock.start();
        type(keys(QStringLiteral("sig ")));
        EXPECT_EQ(pasted, QStringList{QStringLiteral("Signature ")});
        EXPECT_FALSE(injector->holdsKeyboard());
        EXPECT_EQ(injector->keyDownPolls == 0, c.waitsForTheKeys);
        if (!c.waitsForTheKeys) {
            EXPECT_GE(clock.elapsed(), SnippetsService::kHoldLimit.count() - 10);
        }
        injector->keyDownPolls = 0;
        service.resetBuffer();
    }
}

// A field that reads the text it asked for only later (a terminal, a GTK
// program) pastes only then: the keyboard stays held, with the keys typed
// meanwhile, until it has the text in hand, or until the limit for a field
// that never says.
TEST_F(SnippetsServiceTest, TheKeyboardIsHeldUntilTheFieldHasTheTextInHand)
{
    std::shared_ptr<platform::PasteOffer> asked;
    injector->onChord = [&](platform::EditChord) {
        if (!clipboard->currentOffer) return;
        asked = clipboard->currentOffer;
        asked->noteRequest(kEditorClient, true);
    };
    service.setTakeLimit(60s);
    for (const char* key : {"s", "i", "g", " "}) service.handleTyped(QString::fromLatin1(key));
    ASSERT_TRUE(test::waitUntil([&] { return asked && asked->requested(); }, 5s));
    // Asked, and past the wait for keys to come up, but not read yet: still held.
    QTest::qWait(int(SnippetsService::kHoldLimit.count()) + 100);
    EXPECT_TRUE(injector->holdsKeyboard());
    asked->noteTaken();
    EXPECT_TRUE(test::waitUntil([&] { return !injector->holdsKeyboard() && !service.isExpanding(); }, 5s));

    // One that never says it has read it: let go at the limit.
    service.setTakeLimit(600ms);
    asked.reset();
    QElapsedTimer clock;
    clock.start();
    for (const char* key : {" ", "s", "i", "g", " "}) service.handleTyped(QString::fromLatin1(key));
    ASSERT_TRUE(test::waitUntil([&] { return asked && asked->requested(); }, 5s));
    EXPECT_TRUE(test::waitUntil([&] { return !injector->holdsKeyboard() && !service.isExpanding(); }, 10s));
    EXPECT_GE(clock.elapsed(), 600 - 10);
}
