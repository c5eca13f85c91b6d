#pragma once

#include <QString>

namespace quilo {

// The one error type of the transcription engines. The coordinator maps each
// case to a user text; the value itself carries only facts.
struct EngineError {
    enum class Kind {
        modelNotDownloaded,   // variant
        engineUnavailable,    // engine, reason
        localeUnsupported,    // locale
        needsNewerOS,         // minimum
        transcriptionFailed,  // reason
        emptyResult,
    };

    Kind kind = Kind::emptyResult;
    QString first;   // variant, engine, locale, minimum or reason, by case
    QString second;  // reason of engineUnavailable

    static constexpr const char* domain = "QuiloCore.EngineError";

    static EngineError modelNotDownloaded(const QString& variant) { return {Kind::modelNotDownloaded, variant, {}}; }
    static EngineError engineUnavailable(const QString& engine, const QString& reason)
    {
        return {Kind::engineUnavailable, engine, reason};
    }
    static EngineError localeUnsupported(const QString& locale) { return {Kind::localeUnsupported, locale, {}}; }
    static EngineError needsNewerOS(const QString& minimum) { return {Kind::needsNewerOS, minimum, {}}; }
    static EngineError transcriptionFailed(const QString& reason) { return {Kind::transcriptionFailed, reason, {}}; }
    static EngineError emptyResult() { return {Kind::emptyResult, {}, {}}; }

    QString variant() const { return kind == Kind::modelNotDownloaded ? first : QString(); }
    QString engine() const { return kind == Kind::engineUnavailable ? first : QString(); }
    QString locale() const { return kind == Kind::localeUnsupported ? first : QString(); }
    QString minimum() const { return kind == Kind::needsNewerOS ? first : QString(); }
    QString reason() const
    {
        if (kind == Kind::engineUnavailable) return second;
        if (kind == Kind::transcriptionFailed) return first;
        return {};
    }

    // A developer-facing rendering for logs: the case and its facts,
    // "EngineError.transcriptionFailed(reason: …)".
    QString debugDescription() const;

    friend bool operator==(const EngineError&, const EngineError&) = default;
};

}  // namespace quilo
