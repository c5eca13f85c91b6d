#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace quilo::platform {

// What an application reports as selected, without touching the clipboard.
class SelectedTextSource {
public:
    struct Accessible {
        std::optional<QString> text;  // none: no focused text element, or nothing selected
        QString failure;              // why there is no text, for the log
        bool focusedElement = false;  // the application's focused element was found
        // The focused element answered that nothing is selected in it (or that it
        // is a password field): the application's own word, which no other
        // source of selected text may overrule.
        bool answeredNoSelection = false;
    };

    // The focused text element of an application, as far as the accessibility
    // bus tells.
    struct FocusedField {
        bool found = false;                  // a focused element with a text interface was found
        std::optional<QString> beforeCaret;  // the characters just before the caret, when readable
    };

    virtual ~SelectedTextSource() = default;
    // The selection of the focused text element of the application with this
    // process id, through the accessibility bus; password fields give none.
    virtual QCoro::Task<Accessible> accessibleSelection(qint64 processId) = 0;
    // The focused text element of the application with this process id, with
    // up to `charactersBeforeCaret` characters before its caret.
    virtual QCoro::Task<FocusedField> focusedField(qint64 processId, int charactersBeforeCaret) = 0;
    // The X window that owns the PRIMARY selection, 0 when none.
    virtual QCoro::Task<quint64> primaryOwner() = 0;
    // The PRIMARY selection's text; none when it has none.
    virtual QCoro::Task<std::optional<QString>> primaryText() = 0;
};

class FakeSelectedTextSource : public SelectedTextSource {
public:
    QCoro::Task<Accessible> accessibleSelection(qint64 processId) override
    {
        askedProcessIds.append(processId);
        co_return accessible;
    }
    QCoro::Task<FocusedField> focusedField(qint64 processId, int charactersBeforeCaret) override
    {
        askedProcessIds.append(processId);
        ++fieldReads;
        co_return onFocusedField ? onFocusedField(charactersBeforeCaret) : field;
    }
    QCoro::Task<quint64> primaryOwner() override { co_return primaryOwnerWindow; }
    QCoro::Task<std::optional<QString>> primaryText() override
    {
        ++primaryReads;
        co_return primary;
    }

    Accessible accessible{std::nullopt, QStringLiteral("no accessible application")};
    quint64 primaryOwnerWindow = 0;
    std::optional<QString> primary;
    int primaryReads = 0;
    FocusedField field;
    std::function<FocusedField(int)> onFocusedField;  // answers in place of `field`
    int fieldReads = 0;
    QList<qint64> askedProcessIds;
};

}  // namespace quilo::platform
