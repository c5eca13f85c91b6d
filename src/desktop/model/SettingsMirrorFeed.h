#pragma once

namespace quilo {

class ModelContext;
class SettingsManager;

// Resolves the settings record and hands it with every stored rule to the
// mirror (which puts the rules in its one order). When the rules cannot be
// read, the mirror keeps the rules it has rather than dictating without any.
void syncSettingsMirror(ModelContext& context, SettingsManager& mirror);

// Makes the mirror follow the store: after every save on `context` that
// changed the settings record or the rules, the mirror is synced with what is
// stored; a refused save changes nothing stored, so the mirror keeps it too.
// The first call for a context and a mirror also syncs the mirror once; later
// calls for the same pair do nothing, so every component that writes settings
// or rules may call it. The feed ends with either object.
void feedSettingsMirror(ModelContext& context, SettingsManager& mirror);

}  // namespace quilo
