/*
 * Tests the on-device adapter against a fake model, with no HTTP involved. The adapter asks the
 * model for its availability first, and a reason found there becomes the result without a
 * generation call. Otherwise the prompts go to the model, and its answer is trimmed or its failure
 * text is mapped to a message for the user. generate and testConnection share these messages but
 * may wrap them in different kinds of error, which is why the tests check both.
 */
#include "intelligence/AppleIntelligenceAdapter.h"
#include "platform/ondevice/FakeOnDeviceLanguageModel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace quilo;
using G = LLMGenerationError;
using T = ConnectionTest;
using Reason = platform::OnDeviceUnavailability;

TEST(AppleIntelligenceAdapter, LinuxHasNoOnDeviceModel)
{
    platform::NoOnDeviceLanguageModel none;
    // An empty optional means that the model can be used, so here a value has to be present.
    const auto reason = AppleIntelligenceAdapter::availability(none);
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(reason->kind, Reason::Kind::unsupportedSystem);
    EXPECT_EQ(AppleIntelligenceAdapter::makeIfAvailable(none), nullptr);
    // makeIfAvailable gives no adapter here, but one built directly must still answer with a clear
    // error.
    AppleIntelligenceAdapter adapter(none);
    const QString text = QStringLiteral("On-device language models are not available on Linux");
    EXPECT_EQ(test::runTask(adapter.generate("s", "u")).error(), G::misconfigured(text));
    EXPECT_EQ(test::runTask(adapter.testConnection()), T::providerError(text));
}

TEST(AppleIntelligenceAdapter, UnavailabilityIsReportedBeforeAnyModelCall)
{
    // A missing model is a configuration error for a rewrite and a provider error for a connection
    // test. The exception is modelNotReady, where the test reports modelUnavailable. The kind
    // "other" has no fixed wording, so its own text is passed through.
    const struct {
        Reason reason;
        G generation;
        T test;
    } cases[] = {
        {{Reason::Kind::deviceNotEligible, {}},
         G::misconfigured("This Mac doesn't support Apple Intelligence"),
         T::providerError("This Mac doesn't support Apple Intelligence")},
        {{Reason::Kind::notEnabled, {}},
         G::misconfigured("Turn on Apple Intelligence in System Settings"),
         T::providerError("Turn on Apple Intelligence in System Settings")},
        {{Reason::Kind::modelNotReady, {}},
         G::misconfigured("Apple Intelligence is still preparing its model"),
         T::modelUnavailable()},
        {{Reason::Kind::other, "a new reason"}, G::misconfigured("a new reason"), T::providerError("a new reason")},
    };
    for (const auto& c : cases) {
        platform::FakeOnDeviceLanguageModel model;
        model.unavailability = c.reason;
        AppleIntelligenceAdapter adapter(model);
        EXPECT_EQ(test::runTask(adapter.generate("s", "u")).error(), c.generation);
        EXPECT_EQ(test::runTask(adapter.testConnection()), c.test);
        // The fake records the prompts it is asked to answer, so an empty list shows that both
        // calls stopped at the availability check.
        EXPECT_TRUE(model.calls.isEmpty());
    }
}

TEST(AppleIntelligenceAdapter, RewritesAndMapsFailures)
{
    platform::FakeOnDeviceLanguageModel model;
    // The adapter works on this very model and not on a copy: answers set below, after it was
    // built, take effect. The model therefore has to outlive it.
    AppleIntelligenceAdapter adapter(model);
    model.answer = QStringLiteral("  rewritten \n");
    EXPECT_EQ(*test::runTask(adapter.generate("sys", "usr")), QStringLiteral("rewritten"));
    EXPECT_EQ(model.calls.last(), qMakePair(QStringLiteral("sys"), QStringLiteral("usr")));

    // 6000 characters together are accepted, one more is refused before the model is asked.
    model.calls.clear();
    EXPECT_TRUE(test::runTask(adapter.generate(QString(1000, 'a'), QString(5000, 'b'))).has_value());
    EXPECT_EQ(test::runTask(adapter.generate(QString(1001, 'a'), QString(5000, 'b'))).error(),
              G::providerError("This dictation is too long for the on-device model"));
    // The list was cleared above, so the single entry is the accepted call; the refused one left
    // no trace.
    EXPECT_EQ(model.calls.size(), 1);

    // An answer of blanks alone is trimmed to nothing. A rewrite reports that as empty, a
    // connection test as a provider error with its own text.
    model.answer = QStringLiteral(" \n");
    EXPECT_EQ(test::runTask(adapter.generate("s", "u")).error(), G::empty());
    EXPECT_EQ(test::runTask(adapter.testConnection()), T::providerError("The on-device model returned nothing"));
    EXPECT_EQ(model.calls.last(), qMakePair(QStringLiteral("Reply with OK."), QStringLiteral("Hi")));

    // Failures are recognised by words in their description, whatever the case: "GuardRail" and
    // "Safety" mean a refusal, "ContextWindow" with or without a space means too long. Unknown
    // text is shown as it is, and an empty description gets a general message, so the user never
    // sees a blank error.
    const struct {
        const char* description;
        const char* message;
    } failures[] = {
        {"GuardRail violation", "Apple Intelligence declined to rewrite this text"},
        {"unsafe: Safety", "Apple Intelligence declined to rewrite this text"},
        {"exceededContextWindowSize(4096)", "This dictation is too long for the on-device model"},
        {"the Context Window is full", "This dictation is too long for the on-device model"},
        {"assetsUnavailable", "Apple Intelligence isn't available right now"},
        {"something else broke", "something else broke"},
        {"", "On-device generation failed"},
    };
    for (const auto& f : failures) {
        model.answer = std::unexpected(platform::OnDeviceFailure{QString::fromLatin1(f.description)});
        EXPECT_EQ(test::runTask(adapter.generate("s", "u")).error(), G::providerError(QString::fromUtf8(f.message)))
            << f.description;
        EXPECT_EQ(test::runTask(adapter.testConnection()), T::providerError(QString::fromUtf8(f.message)))
            << f.description;
    }
    model.answer = QStringLiteral("OK");
    EXPECT_EQ(test::runTask(adapter.testConnection()), T::ok());
}
