#pragma once

#include "intelligence/AppleIntelligenceAdapter.h"

namespace quilo {

// What the panes show when the on-device model cannot be used. There is no
// settings link: Linux has no system pane that would turn such a model on.
QString appleIntelligenceUnavailabilityMessage(const AppleIntelligenceAdapter::Unavailability& reason);
QString appleIntelligenceUnavailabilityTitle(const AppleIntelligenceAdapter::Unavailability& reason);

}  // namespace quilo
