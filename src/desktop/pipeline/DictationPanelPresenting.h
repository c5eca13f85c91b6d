#pragma once

#include <QString>
#include <functional>
#include <variant>

namespace quilo {

// What the finished panel reports.
struct ToastMode {
    enum class Kind {
        copied,     // the text was pasted into the focused application
        noteSaved,  // the text was stored as a note
        notPasted,  // the receiving application never asked for the text; the user can copy it
    };
    Kind kind = Kind::copied;
    QString text;
    // A dictation's history row could not be saved (a full disk, no library):
    // the text reached the application, or the panel, but not the history.
    bool keptInHistory = true;
    // Why not, for the user (a sentence); empty when kept.
    QString whyNotKept;

    static ToastMode copied(QString text) { return {Kind::copied, std::move(text)}; }
    static ToastMode noteSaved(QString text) { return {Kind::noteSaved, std::move(text)}; }
    static ToastMode notPasted(QString text) { return {Kind::notPasted, std::move(text)}; }
    // The same, told that the history did not keep it.
    ToastMode notKept(QString why) &&
    {
        keptInHistory = false;
        whyNotKept = std::move(why);
        return std::move(*this);
    }
    friend bool operator==(const ToastMode&, const ToastMode&) = default;
};

// One stage of a dictation or a note, as the floating panel shows it.
struct DictationPanelState {
    enum class Kind { listening, transcribing, polishing, final, message };
    Kind kind = Kind::transcribing;
    bool isNote = false;   // listening
    QString raw;           // polishing: the transcript being rewritten
    ToastMode mode;        // final
    QString message;       // message: already a user-visible text
    bool isError = false;  // message

    static DictationPanelState listening(bool isNote)
    {
        DictationPanelState s;
        s.kind = Kind::listening;
        s.isNote = isNote;
        return s;
    }
    static DictationPanelState transcribing()
    {
        DictationPanelState s;
        s.kind = Kind::transcribing;
        return s;
    }
    static DictationPanelState polishing(QString raw)
    {
        DictationPanelState s;
        s.kind = Kind::polishing;
        s.raw = std::move(raw);
        return s;
    }
    static DictationPanelState finished(ToastMode mode)
    {
        DictationPanelState s;
        s.kind = Kind::final;
        s.mode = std::move(mode);
        return s;
    }
    static DictationPanelState showMessage(QString text, bool isError)
    {
        DictationPanelState s;
        s.kind = Kind::message;
        s.message = std::move(text);
        s.isError = isError;
        return s;
    }

    // Equal when the case and that case's payload are equal.
    friend bool operator==(const DictationPanelState& a, const DictationPanelState& b)
    {
        if (a.kind != b.kind) return false;
        switch (a.kind) {
        case Kind::listening: return a.isNote == b.isNote;
        case Kind::transcribing: return true;
        case Kind::polishing: return a.raw == b.raw;
        case Kind::final: return a.mode == b.mode;
        case Kind::message: return a.message == b.message && a.isError == b.isError;
        }
        return false;
    }
};

// The current microphone level, nominally 0…1. Callable from any thread.
using LevelProvider = std::function<float()>;

// The coordinator's only view of its floating panel. Main thread.
class DictationPanelPresenting {
public:
    virtual ~DictationPanelPresenting() = default;
    virtual void setLevelProvider(LevelProvider provider) = 0;
    virtual void show(const DictationPanelState& state) = 0;
    virtual void dismiss() = 0;
    // Called when the user closes the panel while it shows a dictation that is
    // still being processed (transcribing or polishing).
    virtual void setCancelHandler(std::function<void()> handler) = 0;
};

}  // namespace quilo
