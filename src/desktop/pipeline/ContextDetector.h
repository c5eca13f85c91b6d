#pragma once

#include "platform/workspace/FrontmostApplication.h"

#include <QString>
#include <optional>

namespace quilo {

// Which application the user is dictating into, for picking its rule.
class ContextDetector {
public:
    struct Context {
        std::optional<QString> bundleIdentifier;  // the application id that rules match, ignoring case
        std::optional<QString> name;
        friend bool operator==(const Context&, const Context&) = default;
    };

    explicit ContextDetector(platform::FrontmostApplicationProvider& provider) : m_provider(provider) {}

    // Both none when no application is active; each none when the application has none.
    Context detect() const;
    // The same, of an application already looked up.
    static Context contextOf(const std::optional<platform::FrontmostApplication>& app);

private:
    platform::FrontmostApplicationProvider& m_provider;
};

}  // namespace quilo
