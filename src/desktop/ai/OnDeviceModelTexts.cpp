/*
 * Turns the reason the on-device model is unavailable into a message and a title, by looking up
 * one text key for each known kind.
 */
#include "desktop/ai/OnDeviceModelTexts.h"

#include "desktop/text/Strings.h"

namespace quilo {

QString appleIntelligenceUnavailabilityMessage(const AppleIntelligenceAdapter::Unavailability& reason)
{
    using K = AppleIntelligenceAdapter::Unavailability::Kind;
    switch (reason.kind) {
    case K::unsupportedSystem: return uiText("ai_ondevice_needs_os");
    case K::deviceNotEligible: return uiText("ai_ondevice_device_ineligible");
    case K::notEnabled: return uiText("ai_ondevice_not_enabled");
    case K::modelNotReady: return uiText("ai_ondevice_model_not_ready");
    // This kind has no fixed wording: the reason's own text is shown as it is, under a general
    // title.
    case K::other: return reason.text;
    }
    // Reached only by a value outside the enumerators; without it the function would end with no
    // return value.
    return reason.text;
}

QString appleIntelligenceUnavailabilityTitle(const AppleIntelligenceAdapter::Unavailability& reason)
{
    using K = AppleIntelligenceAdapter::Unavailability::Kind;
    switch (reason.kind) {
    case K::unsupportedSystem: return uiText("ai_ondevice_title_needs_os");
    case K::deviceNotEligible: return uiText("ai_ondevice_title_ineligible");
    case K::notEnabled: return uiText("ai_ondevice_title_not_enabled");
    case K::modelNotReady: return uiText("ai_ondevice_title_model_not_ready");
    case K::other: return uiText("ai_ondevice_title_unavailable");
    }
    return uiText("ai_ondevice_title_unavailable");
}

}  // namespace quilo
