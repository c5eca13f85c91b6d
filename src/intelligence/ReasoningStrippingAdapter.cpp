/*
 * Passes a rewrite on to a wrapped adapter and removes the reasoning from its answer; errors and
 * connection tests go through unchanged.
 */
#include "intelligence/ReasoningStrippingAdapter.h"

namespace quilo {

QString ReasoningHygiene::strip(const QString& answer)
{
    static const QString open = QStringLiteral("<think>");
    static const QString close = QStringLiteral("</think>");
    // Cutting after the last closing tag handles several blocks and a missing opening tag:
    // "a</think>b</think> c" gives "c".
    const qsizetype end = answer.lastIndexOf(close);
    if (end >= 0) return answer.mid(end + close.size()).trimmed();
    // Opened but never closed means the answer was cut off while reasoning, so nothing is usable.
    if (answer.contains(open)) return {};
    return answer.trimmed();
}

QCoro::Task<LLMResult> ReasoningStrippingAdapter::generate(QString system, QString user, CancellationToken cancel) const
{
    // Keep the inner adapter alive across the suspension, whatever happens to us.
    const std::shared_ptr<const LLMAdapter> inner = m_wrapped;
    const LLMResult answer = co_await inner->generate(std::move(system), std::move(user), std::move(cancel));
    if (!answer) co_return answer;
    const QString stripped = ReasoningHygiene::strip(*answer);
    // Covers both unfinished reasoning and an answer that held nothing else.
    if (stripped.isEmpty()) co_return std::unexpected(LLMGenerationError::empty());
    co_return stripped;
}

QCoro::Task<ConnectionTest> ReasoningStrippingAdapter::testConnection(CancellationToken cancel) const
{
    const std::shared_ptr<const LLMAdapter> inner = m_wrapped;
    co_return co_await inner->testConnection(std::move(cancel));
}

}  // namespace quilo
