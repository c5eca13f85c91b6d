/*
 * Runs rewrites and connection tests on an on-device model and translates its states and failures
 * into the error types that the network adapters use. Both entry points ask for availability first
 * and then go through respond, which makes the model call and maps its outcome. Cancellation is
 * handled around that call, not inside it, so a cancelled caller still waits for the model to
 * finish. The adapter keeps a bare pointer to the model, which must therefore outlive the adapter
 * and its running tasks.
 */
#include "intelligence/AppleIntelligenceAdapter.h"

#include "intelligence/ReasoningStrippingAdapter.h"

namespace quilo {

namespace {

// Used both when generate refuses an input by length and when the model itself reports that its
// context window was exceeded.
const QString kTooLong = QStringLiteral("This dictation is too long for the on-device model");

}  // namespace

const VendorDescription& AppleIntelligenceAdapter::description()
{
    static const VendorDescription d{QStringLiteral("Apple Intelligence"),
                                     textKey("ai_tagline_", QStringLiteral("appleIntelligence")),
                                     {},
                                     QString(),
                                     std::nullopt,
                                     false};
    return d;
}

// The result is a reason for not working, so an empty optional means the model can be used.
// Nothing is cached here; each call asks the model again.
std::optional<AppleIntelligenceAdapter::Unavailability> AppleIntelligenceAdapter::availability(
    const platform::OnDeviceLanguageModel& model)
{
    return model.availability();
}

std::shared_ptr<const LLMAdapter> AppleIntelligenceAdapter::makeIfAvailable(
    const platform::OnDeviceLanguageModel& model)
{
    // A present value is a reason against use, hence null on true. Callers must test for null
    // before using the adapter.
    if (availability(model)) return nullptr;
    return std::make_shared<ReasoningStrippingAdapter>(std::make_shared<AppleIntelligenceAdapter>(model));
}

// Every listed kind has fixed text except other, which passes on the reason's own. The return
// after the switch covers a value outside the listed kinds.
QString AppleIntelligenceAdapter::unavailabilityText(const Unavailability& reason)
{
    using K = Unavailability::Kind;
    switch (reason.kind) {
    case K::unsupportedSystem: return QStringLiteral("On-device language models are not available on Linux");
    case K::deviceNotEligible: return QStringLiteral("This Mac doesn't support Apple Intelligence");
    case K::notEnabled: return QStringLiteral("Turn on Apple Intelligence in System Settings");
    case K::modelNotReady: return QStringLiteral("Apple Intelligence is still preparing its model");
    case K::other: return reason.text;
    }
    return reason.text;
}

QString AppleIntelligenceAdapter::generationFailureMessage(const QString& description)
{
    // Matching is by lower-case substring, and the first match wins. "exceededContextWindowSize"
    // becomes "exceededcontextwindowsize" and gives the too-long message, while a text with both
    // "safety" and "unavailable" counts as declined. An unmatched description is returned
    // unchanged.
    const QString lower = description.toLower();
    if (lower.contains(QLatin1String("guardrail")) || lower.contains(QLatin1String("safety")))
        return QStringLiteral("Apple Intelligence declined to rewrite this text");
    if (lower.contains(QLatin1String("exceededcontextwindowsize")) || lower.contains(QLatin1String("context window")))
        return kTooLong;
    if (lower.contains(QLatin1String("assetsunavailable")) || lower.contains(QLatin1String("unavailable")))
        return QStringLiteral("Apple Intelligence isn't available right now");
    return description.isEmpty() ? QStringLiteral("On-device generation failed") : description;
}

QCoro::Task<LLMResult> AppleIntelligenceAdapter::respond(QString instructions, QString prompt) const
{
    const platform::OnDeviceLanguageModel* model = m_model;
    // Just the unsupported system is refused here. generate and testConnection turn away the other
    // reasons before they call, so a direct caller with one of those reaches the model and gets
    // its failure instead.
    if (const auto reason = model->availability(); reason && reason->kind == Unavailability::Kind::unsupportedSystem)
        co_return std::unexpected(LLMGenerationError::misconfigured(unavailabilityText(*reason)));
    const auto reply = co_await model->respond(std::move(instructions), std::move(prompt));
    if (!reply)
        co_return std::unexpected(
            LLMGenerationError::providerError(generationFailureMessage(reply.error().description)));
    // A reply of nothing but whitespace counts as empty, so a successful result always holds
    // visible text.
    const QString text = reply->trimmed();
    if (text.isEmpty()) co_return std::unexpected(LLMGenerationError::empty());
    co_return text;
}

QCoro::Task<LLMResult> AppleIntelligenceAdapter::generate(QString system, QString user, CancellationToken cancel) const
{
    if (const auto reason = m_model->availability())
        co_return std::unexpected(LLMGenerationError::misconfigured(unavailabilityText(*reason)));
    // Instructions and text share one limit, checked before the model is started. Exactly 6000
    // characters pass; 1500 of instructions with 4501 of text make 6001 and are refused.
    if (LLM::characterCount(system) + LLM::characterCount(user) > kMaxInputCharacters)
        co_return std::unexpected(LLMGenerationError::providerError(kTooLong));
    // The system model cannot be interrupted: a cancelled rewrite only drops its answer.
    if (cancel.isCancelled()) co_return std::unexpected(LLMGenerationError::network(QStringLiteral("cancelled")));
    LLMResult answer = co_await respond(std::move(system), std::move(user));
    // Checked again because the token may have been cancelled during the wait. Cancellation takes
    // precedence over whatever came back, a model error included.
    if (cancel.isCancelled()) co_return std::unexpected(LLMGenerationError::network(QStringLiteral("cancelled")));
    co_return answer;
}

QCoro::Task<ConnectionTest> AppleIntelligenceAdapter::testConnection(CancellationToken cancel) const
{
    if (const auto reason = m_model->availability()) {
        // A model still being prepared gets its own result, apart from the reasons that are
        // reported as text.
        if (reason->kind == Unavailability::Kind::modelNotReady) co_return ConnectionTest::modelUnavailable();
        co_return ConnectionTest::providerError(unavailabilityText(*reason));
    }
    const LLMResult reply = co_await respond(QStringLiteral("Reply with OK."), QStringLiteral("Hi"));
    // The token is first looked at here, so a test cancelled early still runs the model once.
    if (cancel.isCancelled()) co_return ConnectionTest::network(QStringLiteral("cancelled"));
    if (reply) co_return ConnectionTest::ok();
    const LLMGenerationError& error = reply.error();
    if (error.kind == LLMGenerationError::Kind::empty)
        co_return ConnectionTest::providerError(QStringLiteral("The on-device model returned nothing"));
    if (error.kind == LLMGenerationError::Kind::network || error.kind == LLMGenerationError::Kind::providerError)
        co_return ConnectionTest::providerError(error.message);
    // Of the errors respond can return, misconfigured is the one left for this line, for instance
    // when availability changes after the check above.
    co_return ConnectionTest::providerError(error.debugDescription());
}

}  // namespace quilo
