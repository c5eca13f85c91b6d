#pragma once

#include "intelligence/LLMAdapter.h"

#include <QString>

namespace quilo {

// The text the user reads for a test outcome. A vendor's or the network's own
// message is shown as it came (never looked up as a text key), except that web
// addresses in it lose their user name, password and query, which may carry secrets.
QString connectionTestMessage(const ConnectionTest& result);

// `text` with every web address in it stripped of user info and query.
QString withoutAddressSecrets(const QString& text);

}  // namespace quilo
