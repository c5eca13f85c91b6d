/*
 * Answers speech calls from public fields that a test fills in beforehand, without reading audio
 * or asking the system. Its coroutines await nothing, so they have no point at which they wait.
 * Reserving, releasing and installing change the same lists that later queries read: an install
 * that succeeds turns the locale's asset status to "installed". An analysis made here takes its
 * own copy of the scripted results, but looks up scripted errors in the analyzer at each call and
 * logs into the same call list.
 */
#pragma once

#include "platform/speech/SpeechAnalyzer.h"

#include <QHash>
#include <QStringList>
#include <deque>

namespace quilo::platform {

// A scripted speech analyzer for logic tests: it records every call in `calls`
// ("reserve en-US", "release en-US", "install en-US", …).
class FakeSpeechAnalyzer final : public SpeechAnalyzer {
public:
    // `results` is copied when an analysis is made, so changing it later affects only the next
    // one. The other fields are read at the moment of the call and can still be changed for a
    // running analysis.
    struct Script {
        QStringList results;                            // texts the analysis delivers, in order
        std::optional<double> lastSampleSeconds = 1.0;  // none: the file held no samples
        std::optional<SpeechError> prepareError;
        std::optional<SpeechError> analyzeError;
        std::optional<SpeechError> resultError;  // the result sequence fails after the results
    };

    bool available = true;
    QList<SpeechLocale> supported;
    QList<SpeechLocale> reserved;
    QList<SpeechLocale> needingInstall;  // locales whose assets are not installed yet
    std::optional<SpeechError> reserveError;
    std::optional<SpeechError> installRequestError;
    std::optional<SpeechError> installError;
    QHash<QString, SpeechAudioFileInfo> files;  // path → info; other paths fail to open
    Script script;
    QStringList calls;
    int supportedLocalesCalls = 0;

    bool isAvailable() const override { return available; }

    QCoro::Task<QList<SpeechLocale>> supportedLocales() override
    {
        // Counted apart from `calls`, so a test can check how often the list was fetched without
        // disturbing the expected call order.
        ++supportedLocalesCalls;
        co_return QList<SpeechLocale>(supported);  // a copy: a member must not be moved from
    }

    QCoro::Task<std::expected<bool, SpeechError>> reserve(SpeechLocale locale) override
    {
        // Logged before the error check, so a refused attempt shows in `calls` too, while
        // `reserved` stays as it was.
        calls << QStringLiteral("reserve ") + locale.identifier;
        if (reserveError) co_return std::expected<bool, SpeechError>(std::unexpect, *reserveError);
        // Reserving en-US twice answers true, then false, and keeps one entry. Locales compare by
        // both fields, so the same identifier with another language code counts as a new one.
        if (reserved.contains(locale)) co_return std::expected<bool, SpeechError>(false);
        reserved.append(locale);
        co_return std::expected<bool, SpeechError>(true);
    }

    QCoro::Task<QList<SpeechLocale>> reservedLocales() override { co_return QList<SpeechLocale>(reserved); }

    QCoro::Task<QString> assetStatus(SpeechLocale locale) override
    {
        // Only `needingInstall` is consulted: a locale that is not in `supported` also reads as
        // "installed".
        co_return needingInstall.contains(locale) ? QStringLiteral("supported") : QStringLiteral("installed");
    }

    QCoro::Task<std::expected<bool, SpeechError>> installationNeeded(SpeechLocale locale) override
    {
        // The scripted error wins over the list, whether or not the locale needs an install.
        if (installRequestError) co_return std::expected<bool, SpeechError>(std::unexpect, *installRequestError);
        co_return std::expected<bool, SpeechError>(needingInstall.contains(locale));
    }

    QCoro::Task<std::expected<void, SpeechError>> downloadAndInstall(SpeechLocale locale) override
    {
        calls << QStringLiteral("install ") + locale.identifier;
        // A failed install leaves the locale in `needingInstall`, so a test can clear the error
        // and try again.
        if (installError) co_return std::expected<void, SpeechError>(std::unexpect, *installError);
        needingInstall.removeAll(locale);
        co_return std::expected<void, SpeechError>();
    }

    QCoro::Task<bool> release(SpeechLocale locale) override
    {
        calls << QStringLiteral("release ") + locale.identifier;
        // The number of removed entries becomes the answer: releasing a locale that was not
        // reserved is logged but gives false.
        co_return reserved.removeAll(locale) > 0;
    }

    std::expected<SpeechAudioFileInfo, SpeechError> openAudioFile(const QString& path) override
    {
        if (!files.contains(path))
            return std::unexpected(SpeechError{QStringLiteral("NSCocoaErrorDomain"), 260,
                                               QStringLiteral("The file doesn’t exist."),
                                               QStringLiteral("no such file")});
        return files.value(path);
    }

    std::unique_ptr<SpeechAnalysis> makeAnalysis(SpeechLocale locale, QString path) override
    {
        // The path goes into the log only; it is not looked up in `files`, so an analysis can be
        // made for a path that openAudioFile() refuses.
        calls << QStringLiteral("analyze ") + locale.identifier + QLatin1Char(' ') + path;
        // The analysis keeps a reference to this analyzer, which must therefore outlive it.
        return std::make_unique<Analysis>(*this);
    }

private:
    class Analysis final : public SpeechAnalysis {
    public:
        explicit Analysis(FakeSpeechAnalyzer& owner)
            : m_owner(owner), m_pending(owner.script.results.begin(), owner.script.results.end())
        {}

        QCoro::Task<std::expected<void, SpeechError>> prepareToAnalyze() override
        {
            if (m_owner.script.prepareError)
                co_return std::expected<void, SpeechError>(std::unexpect, *m_owner.script.prepareError);
            co_return std::expected<void, SpeechError>();
        }
        QCoro::Task<std::expected<std::optional<double>, SpeechError>> analyzeSequence() override
        {
            if (m_owner.script.analyzeError)
                co_return std::expected<std::optional<double>, SpeechError>(std::unexpect,
                                                                            *m_owner.script.analyzeError);
            co_return std::expected<std::optional<double>, SpeechError>(m_owner.script.lastSampleSeconds);
        }
        // The given time is neither checked nor logged. Results not yet fetched stay queued and
        // can still be read afterwards.
        QCoro::Task<std::expected<void, SpeechError>> finalizeAndFinish(double) override
        {
            m_owner.calls << QStringLiteral("finalize");
            co_return std::expected<void, SpeechError>();
        }
        QCoro::Task<void> cancelAndFinishNow() override
        {
            m_owner.calls << QStringLiteral("cancelAndFinishNow");
            // Drops the undelivered results, so the next nextResult() goes straight to the
            // scripted error or the end.
            m_pending.clear();
            co_return;
        }
        // Delivers queued texts first, then the error, then the end. With results "a", "b" and a
        // `resultError`, the calls give "a", "b", then the error on the third and later calls;
        // without the error, they give an empty optional from the third on.
        QCoro::Task<std::expected<std::optional<QString>, SpeechError>> nextResult() override
        {
            using R = std::expected<std::optional<QString>, SpeechError>;
            if (!m_pending.empty()) {
                QString next = m_pending.front();
                m_pending.pop_front();
                co_return R(std::optional<QString>(next));
            }
            if (m_owner.script.resultError) co_return R(std::unexpect, *m_owner.script.resultError);
            // The end is a success holding an empty optional, which keeps it apart from a failure
            // and from an empty text.
            co_return R(std::optional<QString>());
        }

    private:
        FakeSpeechAnalyzer& m_owner;
        std::deque<QString> m_pending;
    };
};

}  // namespace quilo::platform
