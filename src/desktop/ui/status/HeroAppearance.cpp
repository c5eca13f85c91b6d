/*
 * Maps the dictation status, the engine's preparation state and the two permissions to the hero's
 * texts, colours, glyph and glow. A loading or failed engine takes the place of the idle and
 * processing texts, but not of a recording or an error. Texts, colours, glyph and glow are chosen
 * in separate steps from the same few flags, so a new status has to be considered in each.
 */
#include "desktop/ui/status/HeroAppearance.h"

#include "desktop/text/Strings.h"

namespace quilo::ui {

HeroAppearance heroAppearance(const HeroInputs& in)
{
    using Kind = MainWindowState::DictationStatus::Kind;
    using Prep = EngineSettings::PreparationState::Kind;
    const Kind status = in.recordingStatus.kind;
    // Keeps engine trouble from covering a running recording or an error message. Recording with a
    // failed engine, for example, still shows the recording title, the accent ring and the globe.
    const bool quietOrBusy = status == Kind::idle || status == Kind::processing;
    const bool engineLoading = in.enginePreparationState.kind == Prep::loading && quietOrBusy;
    const bool engineFailed = in.enginePreparationState.kind == Prep::failed && quietOrBusy;
    const bool bothGranted = in.microphoneGranted && in.accessibilityGranted;

    HeroAppearance out;
    if (engineLoading) {
        out.title = uiText("ai_ollama_loading_model");
        out.subtitle = in.enginePreparationState.modelName;
    } else if (engineFailed) {
        out.title = uiText("error_engine_unavailable");
        out.subtitle = uiText("status_error_subtitle");
    } else {
        switch (status) {
        case Kind::idle:
            out.title = uiText(bothGranted ? "status_ready" : "setup_required");
            out.subtitle =
                bothGranted ? uiTextArg("status_ready_subtitle", {in.dictationKey}) : uiText("setup_required_subtitle");
            break;
        case Kind::recording:
            out.title = uiText("status_recording");
            out.subtitle = uiTextArg("status_recording_subtitle", {in.dictationKey});
            break;
        case Kind::processing:
            out.title = uiText("status_processing");
            out.subtitle = uiText("status_processing_subtitle");
            break;
        case Kind::error: out.title = in.recordingStatus.message; break;
        }
    }

    // Loading has no branch of its own: while idle the ring stays green or orange by the
    // permissions, while processing it takes the accent.
    if (engineFailed) {
        out.ring = out.glyphColor = ColorRole::red;
    } else if (status == Kind::idle) {
        out.ring = bothGranted ? ColorRole::green : ColorRole::orange;
        out.glyphColor = ColorRole::primary;
    } else if (status == Kind::recording || status == Kind::processing) {
        out.ring = out.glyphColor = kHeroAccent;
    } else {
        out.ring = out.glyphColor = ColorRole::red;
    }

    if (engineLoading) {
        out.glyph = HeroGlyph::spinner;
        out.spinnerTint = status == Kind::processing ? kHeroAccent : ColorRole::primary;
    } else if (engineFailed) {
        out.glyph = HeroGlyph::warning;
    } else {
        out.glyph = HeroGlyph::globe;
    }

    // An error status alone does not count as active, so its glow stays at 0.15 and 20.
    out.active = status == Kind::recording || status == Kind::processing || engineLoading || engineFailed;
    out.glowOpacity = out.active ? 0.3 : 0.15;
    out.glowBlur = out.active ? 28 : 20;
    return out;
}

}  // namespace quilo::ui
