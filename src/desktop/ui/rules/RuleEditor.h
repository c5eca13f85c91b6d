#pragma once

#include "desktop/model/Rule.h"
#include "desktop/model/StoreTypes.h"
#include "platform/workspace/DesktopEntries.h"
#include "platform/workspace/FrontmostApplication.h"

#include <QDialog>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;

namespace quilo::ui {

// An application the user can give a rule: its id (what the rule stores and
// the frontmost-application provider reports) and its name.
struct ApplicationChoice {
    QString id;
    QString name;
};

// Picks one application: the open windows' applications first, then the
// desktop entries of the XDG data folders (those not marked NoDisplay),
// filtered by a search. Only names and icons are read; nothing is run.
// Object names: "appChooser", "appChooser.search", "appChooser.list" (rows
// carry the id in kIdRole), "appChooser.choose", "appChooser.cancel".
class ApplicationChooser : public QDialog {
    Q_OBJECT
public:
    static constexpr int kIdRole = Qt::UserRole + 1;
    static constexpr int kNameRole = Qt::UserRole + 2;

    ApplicationChooser(const platform::DesktopEntryCatalogue& catalogue, QList<platform::FrontmostApplication> running,
                       QWidget* parent = nullptr);
    std::optional<ApplicationChoice> choice() const { return m_choice; }
    QListWidget* list() const { return m_list; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    QListWidgetItem* chosenItem() const;
    void choose(QListWidgetItem* item);

    const platform::DesktopEntryCatalogue& m_catalogue;
    QList<platform::FrontmostApplication> m_running;
    QLineEdit* m_search = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton* m_choose = nullptr;
    std::optional<ApplicationChoice> m_choice;
};

// The sheet that makes a new rule or changes one: the application card (which
// opens the chooser), the prompt and its counter. Save is enabled exactly
// while Rule::canSave holds; Escape cancels, Ctrl+Return saves.
//
// A new rule is built here (Rule::make) and handed to `onCreate`; an edit is
// handed to `onEdit` with the new values. The owner stores either and says
// whether the library kept it: when not, the sheet stays open with what was
// typed and a window over it says what was not saved and why
// ("ruleEditor.failure").
//
// Object names: "ruleEditor", "ruleEditor.title", "ruleEditor.cancel",
// "ruleEditor.save", "ruleEditor.app", "ruleEditor.appIcon",
// "ruleEditor.appName", "ruleEditor.appHint", "ruleEditor.prompt", "ruleEditor.counter".
class RuleEditorSheet : public QDialog {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<StoreResult<void>(Rule)> onCreate;
        std::function<StoreResult<void>(Rule, QString name, QString target, QString prompt)> onEdit;
        // Runs the chooser; none when cancelled. The real one when empty.
        std::function<std::optional<ApplicationChoice>(QWidget* parent)> chooseApplication;
    };

    static constexpr QSize kSize{520, 400};

    RuleEditorSheet(const platform::DesktopEntryCatalogue& catalogue, std::optional<Rule> rule, Callbacks callbacks,
                    QWidget* parent = nullptr);

    QString appBundleId() const { return m_appBundleId; }
    QString appName() const { return m_appName; }
    bool canSave() const;

    void chooseApplication();
    void setApplication(const ApplicationChoice& choice);
    // Save (the button or Ctrl+Return): hands over, then closes once stored.
    void save();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    bool handleSaveKey(QKeyEvent* event);

    const platform::DesktopEntryCatalogue& m_catalogue;
    std::optional<Rule> m_rule;
    Callbacks m_callbacks;
    QString m_appBundleId;
    QString m_appName;
    QPushButton* m_save = nullptr;
    QPushButton* m_card = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_hint = nullptr;
    QPlainTextEdit* m_prompt = nullptr;
    QLabel* m_counter = nullptr;
};

}  // namespace quilo::ui
