#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quilo::platform {
class UrlOpener;
}

namespace quilo::ui {

class MessageLabel;

// A free-text message to the maker, sent as a draft in the user's mail
// program. Nothing is stored or logged.
class FeedbackSheet : public QDialog {
    Q_OBJECT
public:
    FeedbackSheet(QString supportEmail, platform::UrlOpener& opener, QWidget* parent = nullptr);

    static QString builtInSupportEmail();

private:
    void send();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void updateState();

    QString m_supportEmail;
    platform::UrlOpener& m_opener;
    QPlainTextEdit* m_message = nullptr;
    QLabel* m_placeholder = nullptr;
    MessageLabel* m_failure = nullptr;
    QPushButton* m_send = nullptr;
};

}  // namespace quilo::ui
