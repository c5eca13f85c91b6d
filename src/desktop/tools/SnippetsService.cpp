#include "desktop/tools/SnippetsService.h"

#include "core/Async.h"
#include "core/Log.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/pipeline/ClipboardService.h"
#include "desktop/pipeline/HotKeyManager.h"
#include "platform/PlatformFactory.h"
#include "platform/keys/KeyInjector.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <array>

namespace quilo {

namespace {

constexpr std::array<char16_t, 18> kBoundaryCharacters = {
    u' ', u'\t', u'\n', u'\r', u'.', u',', u';', u':', u'!', u'?', u'(', u')', u'[', u']', u'{', u'}', u'"', u'\'',
};

// The user-perceived characters of `text`, in order.
QStringList characters(const QString& text)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        out.append(text.mid(start, next - start));
        start = next;
    }
    return out;
}

// A character a key typed into the field, which one BackSpace takes back
// (not a line break, tab or other control character).
bool isPlainCharacter(const QString& character)
{
    if (character.isEmpty()) return false;
    return QChar::isPrint(character.toUcs4().value(0));
}

// Canonically equivalent spellings compare equal.
QString canonical(const QString& text) { return text.normalized(QString::NormalizationForm_C); }

bool isWhitespaceCharacter(const QString& character)
{
    if (character.isEmpty()) return false;
    const char32_t first = character.toUcs4().value(0);
    return QChar::isSpace(first);
}

// The year of a short date format widened to four digits, so that a date
// never leaves the century to guessing.
QString withFourDigitYear(const QString& format)
{
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            quoted = !quoted;
            out.append(c);
            ++i;
        } else if (!quoted && c == u'y') {
            while (i < format.size() && format.at(i) == u'y') ++i;
            out.append(QStringLiteral("yyyy"));
        } else {
            out.append(c);
            ++i;
        }
    }
    return out;
}

}  // namespace

const char* snippetValidationErrorKey(SnippetValidationError error)
{
    switch (error) {
    case SnippetValidationError::triggerTooShort: return "snippet_error_trigger_too_short";
    case SnippetValidationError::triggerTooLong: return "snippet_error_trigger_too_long";
    case SnippetValidationError::triggerWhitespace: return "snippet_error_trigger_whitespace";
    case SnippetValidationError::triggerBoundaryChar: return "snippet_error_trigger_boundary_char";
    case SnippetValidationError::expansionEmpty: return "snippet_error_expansion_empty";
    case SnippetValidationError::triggerDuplicate: return "snippet_error_trigger_duplicate";
    }
    return "";
}

SnippetsService& SnippetsService::shared()
{
    static SnippetsService* instance = [] {
        auto* service = new SnippetsService(ClipboardService::shared(), SettingsManager::shared());
        service->setFieldSource(platform::PlatformFactory::makeSelectedTextSource());
        return service;
    }();
    return *instance;
}

// One expansion's view of the key tap from its boundary on: what reached the
// field between the boundary and the hold, and which of the hold's marks the
// tap has passed.
struct SnippetsService::Hold {
    quint64 client = 0;  // the key injector, as the tap names it
    quint32 startTag = 0;
    std::optional<quint32> endTag;
    QList<quint32> passed;
    bool grabbed = false;  // the keyboard was taken for this expansion
    bool started = false;  // the tap has passed the start of the hold
    // The characters the tap reported after the boundary, until the start
    // of the hold; the first `grabbedAt` of them came before the keyboard was
    // taken, the rest came to the hold.
    QStringList afterBoundary;
    qsizetype grabbedAt = -1;
    bool interrupted = false;  // a key without text, a click or another window since the boundary
    bool pasting = false;      // the BackSpaces and the paste keys are on their way: only echoes follow
    bool expanded = false;     // the BackSpaces and the paste keys went out
    bool lettingGo = false;
    bool finished = false;         // typing counts again
    bool inserting = false;        // the insertion is under way (the clipboard is not back yet)
    QDeadlineTimer letGoBy;        // the limit of the wait for keys pressed while held to come up
    QDeadlineTimer takeBy;         // the limit of the wait for the field to take the paste
    QString bufferAfter;           // the buffer once the expansion is in (see Retyped)
    std::optional<QString> stays;  // why the trigger stays as typed
    std::function<void()> wake;

    void typed(const QStringList& characters)
    {
        if (!started && !pasting) afterBoundary += characters;
    }
    void reset()
    {
        if (!pasting) interrupted = true;
    }
    void mark(quint32 tag)
    {
        if (tag == 0) {
            if (!started) grabbedAt = afterBoundary.size();
            return;
        }
        passed.append(tag);
        if (tag == startTag) started = true;
        if (wake) wake();
    }
    // What reached the field after the boundary (once started, it stays as it is).
    QStringList typedBefore() const { return grabbedAt >= 0 ? afterBoundary.first(grabbedAt) : afterBoundary; }
    bool hasPassed(quint32 tag) const { return passed.contains(tag); }
};

SnippetsService::SnippetsService(ClipboardService& clipboard, SettingsManager& settings, QObject* parent)
    : QObject(parent), m_clipboard(clipboard), m_settings(settings)
{
    // Text typed in one window never combines with text typed in another.
    connect(&clipboard.frontmost(), &platform::FrontmostApplicationProvider::activeWindowChanged, this,
            &SnippetsService::onActiveWindowChanged);
    // Keys held at the moment the program quits are typed, not lost.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &SnippetsService::releaseKeyboard);
}

SnippetsService::~SnippetsService() { releaseKeyboard(); }

void SnippetsService::releaseKeyboard()
{
    if (m_hold && m_clipboard.injector().holdsKeyboard()) m_clipboard.injector().releaseKeyboard();
}

void SnippetsService::setModelContainer(ModelContainer* container) { m_container = container; }

void SnippetsService::setRecordingProbe(std::function<bool()> isRecording) { m_isRecording = std::move(isRecording); }

void SnippetsService::connectKeyTap(HotKeyManager& keyTap)
{
    connect(&keyTap, &HotKeyManager::characterTyped, this, &SnippetsService::handleTyped);
    connect(&keyTap, &HotKeyManager::textInputReset, this, &SnippetsService::resetBuffer);
    connect(&keyTap, &HotKeyManager::keyStreamMarked, this, &SnippetsService::onKeyStreamMark);
}

void SnippetsService::resetBuffer()
{
    if (m_hold) m_hold->reset();
    m_buffer.clear();
}

void SnippetsService::onKeyStreamMark(quint64 client, quint32 tag)
{
    if (!m_hold || m_hold->client != client) return;
    const std::shared_ptr<Hold> hold = m_hold;
    hold->mark(tag);
    // What the tap reports from here on is typing again.
    if (hold->endTag && hold->hasPassed(*hold->endTag)) finishExpansion(hold);
}

void SnippetsService::finishExpansion(const std::shared_ptr<Hold>& hold)
{
    if (m_hold != hold) return;
    m_hold.reset();
    // The buffer follows the field: what reached it after the boundary
    // (the keys held are typed again and come in as typing), unless
    // something since broke it.
    const QStringList typedAfter = hold->typedBefore();
    if (hold->expanded)
        m_buffer = hold->bufferAfter;
    else if (!hold->interrupted && std::ranges::all_of(typedAfter, isPlainCharacter))
        for (const QString& character : typedAfter) append(character);
    hold->finished = true;
    if (!hold->inserting) Q_EMIT expansionFinished();
}

void SnippetsService::stop()
{
    m_stopped = true;
    m_buffer.clear();
}

bool SnippetsService::isActive() const
{
    if (!m_container || m_stopped) return false;
    if (!m_settings.snippetsEnabled()) return false;
    if (m_isRecording && m_isRecording()) return false;
    if (m_pickerHoldsKeyboard && m_pickerHoldsKeyboard()) return false;
    return true;
}

bool SnippetsService::isBoundaryCharacter(const QString& character)
{
    const QString c = canonical(character);
    return c.size() == 1 && std::ranges::find(kBoundaryCharacters, c.at(0).unicode()) != kBoundaryCharacters.end();
}

std::optional<SnippetValidationError> SnippetsService::validate(const QString& trigger, const QString& expansion,
                                                                const QStringList& existingTriggers)
{
    const QStringList triggerCharacters = characters(trigger);
    if (triggerCharacters.size() < kMinTriggerLength) return SnippetValidationError::triggerTooShort;
    if (triggerCharacters.size() > kMaxTriggerLength) return SnippetValidationError::triggerTooLong;
    if (std::ranges::any_of(triggerCharacters, isWhitespaceCharacter)) return SnippetValidationError::triggerWhitespace;
    if (std::ranges::any_of(triggerCharacters, isBoundaryCharacter)) return SnippetValidationError::triggerBoundaryChar;
    if (expansion.trimmed().isEmpty()) return SnippetValidationError::expansionEmpty;
    const QString wanted = canonical(trigger);
    for (const QString& existing : existingTriggers)
        if (canonical(existing) == wanted) return SnippetValidationError::triggerDuplicate;
    return std::nullopt;
}

void SnippetsService::handleTyped(const QString& text)
{
    if (m_hold) {
        m_hold->typed(characters(text));
        return;
    }
    if (!isActive()) {
        if (!m_buffer.isEmpty()) m_buffer.clear();
        return;
    }
    const QStringList typed = characters(text);
    for (qsizetype i = 0; i < typed.size(); ++i) {
        const QString& character = typed.at(i);
        if (m_hold) {
            // The rest of the key's text is in the field after the boundary.
            m_hold->typed(typed.mid(i));
            return;
        }
        if (!isBoundaryCharacter(character)) {
            append(character);
            continue;
        }
        std::optional<Match> match = findMatch(m_buffer, fetchSnippets());
        if (match && (character == u"\r" || character == u"\n" || character == u"\t")) {
            // A terminal has run or completed the line by the time BackSpaces
            // arrive, and the pasted expansion would run as a command. Elsewhere
            // a Return or Tab may insert nothing (a single-line field, a chat box
            // that sends, a form moving on): one BackSpace too many would then
            // erase what the user typed before the trigger.
            const auto app = m_clipboard.frontmost().frontmostApplication();
            const QStringList buffered = characters(m_buffer);
            const QString typedTrigger = buffered.mid(buffered.size() - match->triggerLength).join(QString());
            if (app && !platform::isTerminalWindow(*app) && m_fieldSource && app->processId > 0)
                expand(*match, character, FieldCheck{typedTrigger, *app});
            else
                append(character);
            continue;
        }
        if (match)
            expand(*match, character, std::nullopt);
        else
            append(character);
    }
}

void SnippetsService::append(const QString& character)
{
    m_buffer.append(character);
    const QStringList all = characters(m_buffer);
    if (all.size() > maxBufferLength) m_buffer = all.mid(all.size() - maxBufferLength).join(QString());
}

QList<Snippet> SnippetsService::fetchSnippets() const
{
    if (!m_container) return {};
    FetchDescriptor<Snippet> enabled;
    enabled.predicate = [](const Snippet& s) { return s.isEnabled; };
    enabled.skipUndecodable = true;  // one damaged row must not switch every other snippet off
    auto rows = m_container->mainContext().fetch<Snippet>(enabled);
    if (!rows) {
        log(LogCategory::snippets).error("fetchSnippets failed: {}", rows.error());
        return {};
    }
    return *rows;
}

std::optional<SnippetsService::Match> SnippetsService::findMatch(const QString& buffer, const QList<Snippet>& snippets)
{
    const QStringList typed = characters(canonical(buffer));
    std::optional<Match> best;
    for (const Snippet& snippet : snippets) {
        if (!snippet.isEnabled || snippet.trigger.isEmpty()) continue;
        const QStringList trigger = characters(canonical(snippet.trigger));
        const qsizetype n = trigger.size();
        if (n == 0 || n > typed.size()) continue;
        if (typed.mid(typed.size() - n) != trigger) continue;
        // A word boundary before it: "xsig" does not end with the word "sig".
        if (n < typed.size() && !isBoundaryCharacter(typed.at(typed.size() - n - 1))) continue;
        if (!best || n > best->triggerLength) best = Match{snippet, n};
    }
    return best;
}

QString SnippetsService::formatDate(const QDateTime& now, const QLocale& locale)
{
    // The C locale's short date names the month and its short time has
    // seconds; without a language the numeric ISO forms serve instead.
    if (locale.language() == QLocale::C) return now.date().toString(Qt::ISODate);
    return locale.toString(now.date(), withFourDigitYear(locale.dateFormat(QLocale::ShortFormat)));
}

QString SnippetsService::formatTime(const QDateTime& now, const QLocale& locale)
{
    if (locale.language() == QLocale::C) return now.time().toString(QStringLiteral("HH:mm"));
    return locale.toString(now.time(), QLocale::ShortFormat);
}

QString SnippetsService::finishedText(const QString& expansion, const QString& boundary, const QDateTime& now,
                                      const QLocale& locale, const QString& clipboardText)
{
    static const QString date = QStringLiteral("{date}");
    static const QString time = QStringLiteral("{time}");
    static const QString clipboard = QStringLiteral("{clipboard}");
    // One pass over the expansion: no placeholder overlaps another, so this is
    // the three replacements in turn without searching inserted text again.
    QString out;
    for (qsizetype i = 0; i < expansion.size();) {
        if (expansion.at(i) == u'{') {
            if (QStringView(expansion).mid(i).startsWith(date)) {
                out += formatDate(now, locale);
                i += date.size();
                continue;
            }
            if (QStringView(expansion).mid(i).startsWith(time)) {
                out += formatTime(now, locale);
                i += time.size();
                continue;
            }
            if (QStringView(expansion).mid(i).startsWith(clipboard)) {
                out += clipboardText;
                i += clipboard.size();
                continue;
            }
        }
        out += expansion.at(i);
        ++i;
    }
    if (boundary == u" " || boundary == u"\t" || boundary == u"\n")
        out += boundary;
    else if (boundary == u"\r")
        out += u'\n';
    else
        out += boundary + u' ';
    return out;
}

void SnippetsService::expand(const Match& match, const QString& boundary, std::optional<FieldCheck> check)
{
    m_buffer.clear();
    m_hold = std::make_shared<Hold>();
    m_hold->client = m_clipboard.injector().markClient();
    runExpansion(match, boundary, std::move(check));
}

QCoro::Task<void> SnippetsService::runExpansion(Match match, QString boundary, std::optional<FieldCheck> check)
{
    QPointer<SnippetsService> self(this);
    const std::shared_ptr<Hold> hold = m_hold;
    ClipboardService* clipboard = &m_clipboard;
    const QDateTime now = QDateTime::currentDateTime();
    if (m_holdDelay.count() > 0) {
        co_await sleepFor(m_holdDelay);
        if (!self) co_return;
    }
    // A Return or Tab is looked for in the field before the keyboard is
    // held: while another client holds it, toolkits take the focus from
    // their fields, and the field could not be read.
    if (check) {
        const bool taken = co_await fieldTakes(hold, boundary, *check);
        if (!self) co_return;
        if (!taken) hold->stays = QStringLiteral("the focused field did not take the boundary");
    }
    // Another insertion's keys (a dictation's paste) would land between the
    // trigger and its BackSpaces. One of this service's own, past its hold,
    // only restores the clipboard: this one waits for its turn.
    if (!hold->stays && clipboard->transactions().isBusy() && m_insertions == 0)
        hold->stays = QStringLiteral("another insertion is under way");
    if (!hold->stays && m_stopped) hold->stays = QStringLiteral("the program is quitting");
    if (!hold->stays) {
        // Named, not temporaries: GCC 12 destroys temporaries of a co_await
        // expression twice.
        ClipboardService::BeforePaste takeKeyboard =
            [self, hold, match, boundary,
             now](const platform::ClipboardSnapshot& saved) -> QCoro::Task<std::optional<ClipboardService::PasteText>> {
            if (!self) co_return std::nullopt;
            co_return co_await self->holdForPaste(hold, match, boundary, now, saved);
        };
        ++m_insertions;
        hold->inserting = true;
        QCoro::Task<ClipboardService::InsertOutcome> inserting =
            clipboard->insertText(QString(), false, {}, std::nullopt, std::move(takeKeyboard));
        const auto outcome = co_await std::move(inserting);
        if (!self) co_return;
        --m_insertions;
        hold->inserting = false;
        if (hold->finished) Q_EMIT expansionFinished();
        // The BackSpaces went out with the paste keys, whether or not the
        // window then asked for the text.
        const bool sent = outcome == ClipboardService::InsertOutcome::acknowledged
            || outcome == ClipboardService::InsertOutcome::timedOut;
        if (sent)
            hold->expanded = true;
        else if (!hold->stays)
            hold->stays =
                QStringLiteral("the paste did not go out (%1)").arg(QLatin1String(insertOutcomeName(outcome)));
    }
    if (hold->stays)
        log(LogCategory::snippets).debug("Snippet expansion: {}; the trigger stays as typed", pub(*hold->stays));
    // Once the paste has settled the keyboard is let go already (or about to be).
    if (!hold->lettingGo) co_await letGo(hold);
}

QCoro::Task<std::optional<ClipboardService::PasteText>> SnippetsService::holdForPaste(std::shared_ptr<Hold> hold,
                                                                                      Match match, QString boundary,
                                                                                      QDateTime now,
                                                                                      platform::ClipboardSnapshot saved)
{
    QPointer<SnippetsService> self(this);
    platform::KeyInjector& injector = m_clipboard.injector();
    // Saving the clipboard can take seconds with the keyboard free: only
    // plain characters typed meanwhile can be taken back and typed again.
    const auto brokenSince = [&hold] {
        return hold->interrupted || !std::ranges::all_of(hold->typedBefore(), isPlainCharacter);
    };
    if (m_hold != hold || brokenSince()) {
        hold->stays = QStringLiteral("a key without text, a click or another window came after the boundary");
        co_return std::nullopt;
    }
    if (m_stopped) {
        hold->stays = QStringLiteral("the program is quitting");
        co_return std::nullopt;
    }
    auto held = injector.holdKeyboard();
    if (!held) {
        hold->stays = QStringLiteral("the keyboard could not be held (%1)").arg(held.error());
        co_return std::nullopt;
    }
    hold->grabbed = true;
    hold->startTag = *held;
    hold->letGoBy = QDeadlineTimer(kHoldLimit + m_holdWidening);
    hold->takeBy = QDeadlineTimer(m_takeLimit + m_holdWidening);
    // The tap passes the mark within milliseconds, or, on a busy machine,
    // later: the keys typed meanwhile wait in the hold, so it is waited for
    // as long as the paste may take.
    const bool started = co_await passMark(
        hold, hold->startTag, std::chrono::milliseconds(std::max<qint64>(hold->takeBy.remainingTime(), 0)));
    if (!self) co_return std::nullopt;
    if (!started) {
        hold->stays = QStringLiteral("the key tap did not show where the hold began");
        co_return std::nullopt;
    }
    if (m_holdWidening.count() > 0) {
        co_await sleepFor(m_holdWidening);
        if (!self) co_return std::nullopt;
    }
    const QStringList typedAfter = hold->typedBefore();
    if (m_hold != hold || brokenSince()) {
        hold->stays = QStringLiteral("a key without text, a click or another window came after the boundary");
        co_return std::nullopt;
    }
    // A quit meanwhile: nothing goes out, and the keys held are typed again.
    if (m_stopped) {
        hold->stays = QStringLiteral("the program is quitting");
        co_return std::nullopt;
    }
    // Deleting and typing again more than a line's worth would be no help.
    if (typedAfter.size() > maxBufferLength) {
        hold->stays = QStringLiteral("too much was typed while the clipboard was saved");
        co_return std::nullopt;
    }
    log(LogCategory::snippets).info("Expanding snippet trigger=\"{}\"", priv(match.snippet.trigger));
    // Placeholders read the clipboard as it was saved, never the text offered.
    const QString clipboardText = plainText(saved);
    const QLocale locale;
    const Retyped after =
        retypedText(typedAfter, typedAfter.isEmpty() ? QList<Snippet>{} : fetchSnippets(), now, locale, clipboardText);
    hold->bufferAfter = after.buffer;
    hold->pasting = true;
    ClipboardService::PasteText paste;
    paste.text = finishedText(match.snippet.expansion, boundary, now, locale, clipboardText) + after.text;
    // What reached the field after the boundary goes out with the trigger
    // and comes back behind the expansion.
    paste.deleteBefore = int(match.triggerLength + 1 + typedAfter.size());
    paste.settleBy = hold->takeBy;
    paste.settled = [self, hold](bool) {
        hold->expanded = true;
        if (self && !hold->lettingGo) self->letGo(hold);
    };
    co_return paste;
}

QCoro::Task<void> SnippetsService::letGo(std::shared_ptr<Hold> hold)
{
    QPointer<SnippetsService> self(this);
    hold->lettingGo = true;
    platform::KeyInjector& injector = m_clipboard.injector();
    if (hold->grabbed) {
        // A key pressed while held and still down would be typed again while
        // the server counts it down: the hold waits for its release, as long
        // as its limit allows (the injector copes with one still down).
        while (injector.holdsKeyboard() && !hold->letGoBy.hasExpired() && injector.heldKeyDown()) {
            co_await sleepFor(kKeyUpPoll);
            if (!self) co_return;
        }
        // The keys held come back behind the expansion, and the tap's
        // reports from the end mark on are typing again.
        if (const auto end = injector.releaseKeyboard()) {
            hold->endTag = end;
            co_await passMark(hold, *end, kMarkTimeout);
            if (!self) co_return;
        }
    }
    finishExpansion(hold);
}

QCoro::Task<bool> SnippetsService::passMark(std::shared_ptr<Hold> hold, quint32 tag, std::chrono::milliseconds timeout)
{
    // Woken by each mark the tap passes; the bound is for a tap that stopped.
    QTimer wake;
    wake.setSingleShot(true);
    hold->wake = [&wake] { wake.start(0); };
    const QDeadlineTimer deadline(timeout);
    while (!hold->hasPassed(tag) && !deadline.hasExpired()) {
        wake.start(std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)));
        co_await nextEmission(&wake, &QTimer::timeout);
    }
    hold->wake = {};
    co_return hold->hasPassed(tag);
}

SnippetsService::Retyped SnippetsService::retypedText(const QStringList& characters, const QList<Snippet>& snippets,
                                                      const QDateTime& now, const QLocale& locale,
                                                      const QString& clipboardText)
{
    Retyped out;
    QStringList buffered;
    for (const QString& character : characters) {
        if (isBoundaryCharacter(character)) {
            if (const auto match = findMatch(buffered.join(QString()), snippets)) {
                const QString trigger = buffered.mid(buffered.size() - match->triggerLength).join(QString());
                out.text.chop(trigger.size());
                out.text += finishedText(match->snippet.expansion, character, now, locale, clipboardText);
                buffered.clear();
                continue;
            }
        }
        out.text += character;
        buffered.append(character);
        if (buffered.size() > maxBufferLength) buffered.removeFirst();
    }
    out.buffer = buffered.join(QString());
    return out;
}

QString SnippetsService::plainText(const platform::ClipboardSnapshot& saved)
{
    for (const auto& item : saved.items) {
        for (const char* type : {"UTF8_STRING", "text/plain;charset=utf-8"})
            for (const auto& rep : item.representations)
                if (rep.type == QLatin1String(type)) return QString::fromUtf8(rep.data);
        for (const auto& rep : item.representations)
            if (rep.type == QLatin1String("STRING")) return QString::fromLatin1(rep.data);
    }
    return {};
}

QCoro::Task<bool> SnippetsService::fieldTakes(std::shared_ptr<Hold> hold, QString boundary, FieldCheck check)
{
    QPointer<SnippetsService> self(this);
    auto source = m_fieldSource;
    const QString arrived = boundary == u"\r" ? QStringLiteral("\n") : boundary;
    const QDeadlineTimer deadline(m_fieldCheckTimeout);
    while (true) {
        // What the key tap has reported after the boundary is in the field
        // behind it by the time the field is read, or soon after.
        const QString after = hold->afterBoundary.join(QString());
        const int wanted = int(check.typedTrigger.size() + arrived.size() + after.size());
        const auto field = co_await source->focusedField(check.app.processId, wanted);
        if (!self || hold->interrupted) co_return false;  // clicked or switched: the caret may have moved
        if (!std::ranges::all_of(hold->afterBoundary, isPlainCharacter)) co_return false;
        // Only the line break or tab seen before the caret counts: a field
        // that says it is multi-line may still send on Return (a chat
        // composer) or take it for a completion; unread, nothing is deleted.
        if (field.beforeCaret) {
            QString before = *field.beforeCaret;
            before.replace(QChar(0x2029), u'\n').replace(u'\r', u'\n');
            if (before.endsWith(check.typedTrigger + arrived + hold->afterBoundary.join(QString()))) break;
        }
        if (!field.found || deadline.hasExpired()) co_return false;
        co_await sleepFor(kFieldCheckInterval);
        if (!self) co_return false;
    }
    co_return ClipboardService::isSameDestination(check.app, m_clipboard.frontmost().frontmostApplication());
}

}  // namespace quilo
