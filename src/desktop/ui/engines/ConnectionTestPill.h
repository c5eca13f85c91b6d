#pragma once

#include "intelligence/LLMAdapter.h"

#include <QWidget>

class QLabel;

namespace quilo::ui {

// The outcome of a connection test in a small capsule: green only for `ok`,
// orange for every other outcome; the text in at most two lines, plain text.
class ConnectionTestPill : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionTestPill(const ConnectionTest& result, QWidget* parent = nullptr);

    void setResult(const ConnectionTest& result);
    const ConnectionTest& result() const { return m_result; }
    bool isSuccess() const { return m_result == ConnectionTest::ok(); }
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ConnectionTest m_result;
    QWidget* m_dot = nullptr;
    QLabel* m_text = nullptr;
    QString m_message;  // the whole message; the label may show it cut
};

}  // namespace quilo::ui
