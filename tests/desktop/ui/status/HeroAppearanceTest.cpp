/*
 * Runs heroAppearance over a table of situations and compares every column of each row with the
 * result. The inputs are the dictation status, the engine's preparation state, two permission
 * flags and the name of the key; the result holds the texts, colours, glyph and glow of the hero.
 * No state passes from one row to the next, so rows can be added or moved freely. The spinner's
 * tint is not a column of the table and is checked after the loop.
 */
#include "desktop/text/Strings.h"
#include "desktop/ui/status/HeroAppearance.h"

#include <gtest/gtest.h>

using namespace quilo;
using namespace quilo::ui;
using Status = MainWindowState::DictationStatus;
using Prep = EngineSettings::PreparationState;

// The hero's table: first matching row wins; the preparation state only
// shows while idle or processing.
TEST(HeroAppearance, TitleColoursAndGlyphFollowTheTable)
{
    const QString key = QStringLiteral("Right Ctrl");
    struct Case {
        const char* what;
        Status status;
        Prep prep;
        // One missing permission is enough for the setup texts: that row passes mic true and ax
        // false.
        bool mic, ax;
        QString title, subtitle;
        ColorRole ring, glyphColor;
        HeroGlyph glyph;
        bool active;
    };
    const Status idle{}, rec{Status::Kind::recording, {}}, proc{Status::Kind::processing, {}};
    const Status err{Status::Kind::error, QStringLiteral("Mic unplugged")};
    // Several rows meet two conditions at once to pin which one wins. With idle, a loading model
    // and a missing permission, the texts and glyph come from the loading while the ring stays
    // orange for the permission, so ring and texts are decided separately.
    const Case cases[] = {
        {"ready", idle, Prep::ready(QStringLiteral("Small")), true, true, uiText("status_ready"),
         uiTextArg("status_ready_subtitle", {key}), ColorRole::green, ColorRole::primary, HeroGlyph::globe, false},
        {"ready with nothing prepared", idle, Prep::idle(), true, true, uiText("status_ready"),
         uiTextArg("status_ready_subtitle", {key}), ColorRole::green, ColorRole::primary, HeroGlyph::globe, false},
        {"setup required", idle, Prep::idle(), true, false, uiText("setup_required"), uiText("setup_required_subtitle"),
         ColorRole::orange, ColorRole::primary, HeroGlyph::globe, false},
        {"recording while loading", rec, Prep::loading(QStringLiteral("Small")), true, true, uiText("status_recording"),
         uiTextArg("status_recording_subtitle", {key}), kHeroAccent, kHeroAccent, HeroGlyph::globe, true},
        {"processing", proc, Prep::ready(QStringLiteral("Small")), true, true, uiText("status_processing"),
         uiText("status_processing_subtitle"), kHeroAccent, kHeroAccent, HeroGlyph::globe, true},
        {"processing while loading", proc, Prep::loading(QStringLiteral("Small")), true, true,
         uiText("ai_ollama_loading_model"), QStringLiteral("Small"), kHeroAccent, kHeroAccent, HeroGlyph::spinner,
         true},
        {"idle loading, permission missing", idle, Prep::loading(QStringLiteral("Base")), true, false,
         uiText("ai_ollama_loading_model"), QStringLiteral("Base"), ColorRole::orange, ColorRole::primary,
         HeroGlyph::spinner, true},
        {"engine failed", idle, Prep::failed(QStringLiteral("Small")), true, true, uiText("error_engine_unavailable"),
         uiText("status_error_subtitle"), ColorRole::red, ColorRole::red, HeroGlyph::warning, true},
        {"error while the engine failed", err, Prep::failed(QStringLiteral("Small")), true, true,
         QStringLiteral("Mic unplugged"), QString(), ColorRole::red, ColorRole::red, HeroGlyph::globe, false},
        {"error with no message", Status{Status::Kind::error, {}}, Prep::idle(), true, true, QString(), QString(),
         ColorRole::red, ColorRole::red, HeroGlyph::globe, false},
    };
    for (const Case& c : cases) {
        // All rows fail on the same source lines, so the trace is what names the row.
        SCOPED_TRACE(c.what);
        const HeroAppearance a = heroAppearance({c.status, c.prep, c.mic, c.ax, key});
        EXPECT_EQ(a.title, c.title);
        EXPECT_EQ(a.subtitle, c.subtitle);
        EXPECT_EQ(a.ring, c.ring);
        EXPECT_EQ(a.glyphColor, c.glyphColor);
        EXPECT_EQ(a.glyph, c.glyph);
        EXPECT_EQ(a.active, c.active);
        // The glow follows the active flag alone: 0.3 and 28 when active, 0.15 and 20 otherwise.
        // The comparison is exact, without a tolerance.
        EXPECT_EQ(a.glowOpacity, c.active ? 0.3 : 0.15);
        EXPECT_EQ(a.glowBlur, c.active ? 28 : 20);
    }
    // The spinner is tinted by the dictation state.
    EXPECT_EQ(heroAppearance({proc, Prep::loading(QStringLiteral("S")), true, true, key}).spinnerTint, kHeroAccent);
    EXPECT_EQ(heroAppearance({idle, Prep::loading(QStringLiteral("S")), true, true, key}).spinnerTint,
              ColorRole::primary);
}
