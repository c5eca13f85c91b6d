#pragma once

#include "desktop/model/SupportedLanguage.h"

#include <QWidget>

class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace quilo::ui {

// The compact chooser of the dictation language: a search field over the
// recently chosen languages and all languages the engine offers. It only
// reports: `selected` with the clicked row's code (also the one in use) and
// `dismissed` from its close button; storing the choice and closing belong
// to the caller.
//
// Object names: "languagePicker", "languagePicker.close",
// "languagePicker.search", "languagePicker.list", "languagePicker.note".
// List rows carry their code in kCodeRole; header rows carry none.
class LanguagePicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCodeRole = Qt::UserRole + 1;
    static constexpr QSize kSize{320, 420};

    struct Inputs {
        QString currentCode;
        QStringList recentLanguageCodes;
        QList<SupportedLanguage> availableLanguages;
        bool showsEngineRestrictionNote = false;
    };

    explicit LanguagePicker(Inputs inputs, QWidget* parent = nullptr);

    QListWidget* list() const { return m_list; }
    QLineEdit* search() const { return m_search; }

Q_SIGNALS:
    void selected(const QString& code);
    void dismissed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void addHeader(const char* key);
    void addRow(const SupportedLanguage& language, bool lastOfGroup);

    Inputs m_inputs;
    QLineEdit* m_search = nullptr;
    QListWidget* m_list = nullptr;
};

}  // namespace quilo::ui
