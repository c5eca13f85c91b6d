#include "desktop/ai/OnDeviceModelTexts.h"
#include "desktop/text/Strings.h"
#include "intelligence/LLMVendor.h"

#include <gtest/gtest.h>

using namespace quilo;
using Reason = AppleIntelligenceAdapter::Unavailability;

TEST(AITexts, EveryOnDeviceReasonHasAMessageAndATitle)
{
    const struct {
        Reason reason;
        const char* message;
        const char* title;
    } cases[] = {
        {{Reason::Kind::unsupportedSystem, {}}, "ai_ondevice_needs_os", "ai_ondevice_title_needs_os"},
        {{Reason::Kind::deviceNotEligible, {}}, "ai_ondevice_device_ineligible", "ai_ondevice_title_ineligible"},
        {{Reason::Kind::notEnabled, {}}, "ai_ondevice_not_enabled", "ai_ondevice_title_not_enabled"},
        {{Reason::Kind::modelNotReady, {}}, "ai_ondevice_model_not_ready", "ai_ondevice_title_model_not_ready"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(hasUiText(QString::fromLatin1(c.message)));
        EXPECT_EQ(appleIntelligenceUnavailabilityMessage(c.reason), uiText(c.message));
        EXPECT_EQ(appleIntelligenceUnavailabilityTitle(c.reason), uiText(c.title));
    }
    const Reason other{Reason::Kind::other, QStringLiteral("A reason from a later system")};
    EXPECT_EQ(appleIntelligenceUnavailabilityMessage(other), QStringLiteral("A reason from a later system"));
    EXPECT_EQ(appleIntelligenceUnavailabilityTitle(other), uiText("ai_ondevice_title_unavailable"));
}

TEST(AITexts, EveryCatalogueKeyHasAText)
{
    for (LLMVendor vendor : LLMVendor::allCases()) {
        EXPECT_TRUE(hasUiText(vendor.tagline())) << vendor.tagline().toStdString();
        for (const LLMField& field : vendor.fields())
            EXPECT_TRUE(hasUiText(field.labelKey)) << field.labelKey.toStdString();
    }
}
