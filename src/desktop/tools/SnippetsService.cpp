#include "desktop/tools/SnippetsService.h"

#include "core/Async.h"
#include "core/Log.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/pipeline/ClipboardService.h"
#include "desktop/pipeline/HotKeyManager.h"
#include "platform/PlatformFactory.h"
#include "platform/keys/KeyInjector.h"

#include <QDeadlineTimer>
#include <QTextBoundaryFinder>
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

SnippetsService::SnippetsService(ClipboardService& clipboard, SettingsManager& settings, QObject* parent)
    : QObject(parent), m_clipboard(clipboard), m_settings(settings)
{
    // Text typed in one window never combines with text typed in another.
    connect(&clipboard.frontmost(), &platform::FrontmostApplicationProvider::activeWindowChanged, this,
            &SnippetsService::onActiveWindowChanged);
}

void SnippetsService::setModelContainer(ModelContainer* container) { m_container = container; }

void SnippetsService::setRecordingProbe(std::function<bool()> isRecording) { m_isRecording = std::move(isRecording); }

void SnippetsService::connectKeyTap(HotKeyManager& keyTap)
{
    connect(&keyTap, &HotKeyManager::characterTyped, this, &SnippetsService::handleTyped);
    connect(&keyTap, &HotKeyManager::textInputReset, this, &SnippetsService::resetBuffer);
}

void SnippetsService::resetBuffer()
{
    ++m_typingSerial;
    m_buffer.clear();
}

bool SnippetsService::isActive() const
{
    if (!m_container) return false;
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
    ++m_typingSerial;
    if (m_isExpanding) return;
    if (!isActive()) {
        if (!m_buffer.isEmpty()) m_buffer.clear();
        return;
    }
    for (const QString& character : characters(text)) {
        ++m_typingSerial;  // a field check started for an earlier character lets go
        if (!isBoundaryCharacter(character)) {
            append(character);
            continue;
        }
        std::optional<Match> match;
        // One expansion at a time: a second one's BackSpaces would land
        // before the first one's paste.
        if (!m_isExpanding && !m_checkingField) match = findMatch(m_buffer, fetchSnippets());
        if (match && (character == u"\r" || character == u"\n" || character == u"\t")) {
            // A terminal has run or completed the line by the time BackSpaces
            // arrive, and the pasted expansion would run as a command. Elsewhere
            // a Return or Tab may insert nothing (a single-line field, a chat box
            // that sends, a form moving on): one BackSpace too many would then
            // erase what the user typed before the trigger.
            const auto app = m_clipboard.frontmost().frontmostApplication();
            const QString typedTrigger =
                characters(m_buffer).mid(characters(m_buffer).size() - match->triggerLength).join(QString());
            append(character);
            if (app && !platform::isTerminalWindow(*app) && m_fieldSource && app->processId > 0)
                expandWhereTaken(*match, character, typedTrigger, *app);
            continue;
        }
        if (match)
            expand(*match, character);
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

void SnippetsService::expand(const Match& match, const QString& boundary)
{
    log(LogCategory::snippets).info("Expanding snippet trigger=\"{}\"", priv(match.snippet.trigger));
    const QDateTime now = QDateTime::currentDateTime();
    m_isExpanding = true;
    m_buffer.clear();
    paste(match.snippet.expansion, boundary, now, int(match.triggerLength) + 1, m_typingSerial);
}

QCoro::Task<void> SnippetsService::expandWhereTaken(Match match, QString boundary, QString typedTrigger,
                                                    platform::FrontmostApplication app)
{
    QPointer<SnippetsService> self(this);
    m_checkingField = true;
    const quint64 serial = m_typingSerial;
    auto source = m_fieldSource;
    const QString arrived = boundary == u"\r" ? QStringLiteral("\n") : boundary;
    const int wanted = int(typedTrigger.size() + arrived.size());
    bool taken = false;
    const QDeadlineTimer deadline(m_fieldCheckTimeout);
    while (true) {
        const auto field = co_await source->focusedField(app.processId, wanted);
        if (!self) co_return;
        if (m_typingSerial != serial) break;  // typed on, clicked or switched: the caret has moved
        // Only the line break or tab seen before the caret counts: a field
        // that says it is multi-line may still send on Return (a chat
        // composer) or take it for a completion; unread, nothing is deleted.
        if (field.beforeCaret) {
            QString before = *field.beforeCaret;
            before.replace(QChar(0x2029), u'\n').replace(u'\r', u'\n');
            if (before.endsWith(typedTrigger + arrived)) {
                taken = true;
                break;
            }
        }
        if (!field.found || deadline.hasExpired()) break;
        co_await sleepFor(kFieldCheckInterval);
        if (!self) co_return;
    }
    m_checkingField = false;
    if (!taken || m_typingSerial != serial || m_isExpanding) {
        log(LogCategory::snippets)
            .debug("Snippet expansion: the focused field did not take the boundary; the trigger stays as typed");
        Q_EMIT expansionFinished();
        co_return;
    }
    const auto now = m_clipboard.frontmost().frontmostApplication();
    if (!ClipboardService::isSameDestination(app, now)) {
        Q_EMIT expansionFinished();
        co_return;
    }
    expand(match, boundary);
}

QCoro::Task<void> SnippetsService::paste(QString expansion, QString boundary, QDateTime now, int deletions,
                                         quint64 serial)
{
    QPointer<SnippetsService> self(this);
    ClipboardService* clipboard = &m_clipboard;
    QString clipboardText;
    if (expansion.contains(QStringLiteral("{clipboard}"))) {
        // Read in a turn of the clipboard queue, so that another transaction's
        // temporary content is never taken for the user's.
        co_await clipboard->transactions().acquire();
        ClipboardTransactionQueue::Turn turn(clipboard->transactions());
        clipboardText = (co_await clipboard->clipboard().readText()).value_or(QString());
    }
    const QString text = finishedText(expansion, boundary, now, QLocale(), clipboardText);
    // The trigger is deleted only once the user's clipboard is saved, and the
    // paste follows at once: saving can take seconds with a large or slow
    // clipboard, and keys typed meanwhile must not end up in front of the
    // expansion (or be deleted in place of the trigger). Named, not
    // temporaries: GCC 12 destroys temporaries of a co_await expression twice.
    ClipboardService::BeforePaste deleteTrigger = [self, deletions, serial] {
        return deleteTyped(self, deletions, serial);
    };
    QCoro::Task<ClipboardService::InsertOutcome> inserting =
        clipboard->insertText(text, false, {}, std::nullopt, std::move(deleteTrigger));
    co_await std::move(inserting);
    co_await sleepFor(kSettleAfterPaste);
    if (!self) co_return;
    m_isExpanding = false;
    Q_EMIT expansionFinished();
}

QCoro::Task<bool> SnippetsService::deleteTyped(QPointer<SnippetsService> self, int deletions, quint64 serial)
{
    if (!self) co_return false;
    co_await sleepFor(kSettleBeforeDelete);
    if (!self) co_return false;
    if (self->m_typingSerial != serial) {
        log(LogCategory::snippets)
            .debug("Snippet expansion: typing went on before the clipboard was saved; the trigger stays as typed");
        co_return false;
    }
    if (auto sent = self->m_clipboard.injector().postBackspaces(deletions); !sent) {
        // Pasting now would leave the trigger in front of its expansion.
        log(LogCategory::snippets).error("Snippet expansion: could not send the BackSpaces: {}", pub(sent.error()));
        co_return false;
    }
    co_return true;
}

}  // namespace quilo
