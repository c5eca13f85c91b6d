/*
 * An in-memory login item for tests, where both requests go through one helper that either fails
 * with the preset error or flips the flag.
 */
#pragma once

#include "platform/login/LoginItem.h"

#include <optional>

namespace quilo::platform {

// Records what it was asked; fails every request while `failure` is set.
class FakeLoginItem final : public LoginItem {
public:
    bool isRegistered() const override { return registered; }
    std::expected<void, LoginItemError> registerItem() override { return apply(true); }
    std::expected<void, LoginItemError> unregisterItem() override { return apply(false); }

    bool registered = false;
    std::optional<LoginItemError> failure;
    int requests = 0;

private:
    std::expected<void, LoginItemError> apply(bool on)
    {
        // Counted before the failure check, so refused requests count too, while `registered`
        // keeps its value.
        ++requests;
        if (failure) return std::unexpected(*failure);
        registered = on;
        return {};
    }
};

}  // namespace quilo::platform
