#pragma once

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QStringList>
#include <QTextDocument>
#include <QWidget>

namespace quilo::test {

// Data with markup in it: shown as plain text it reads exactly like this;
// rendered as rich text it turns bold and into a link.
inline const QString kMarkup = QStringLiteral("<b>Bold</b> <a href=https://example.com>link</a>");

// The text a tooltip shows: Qt renders a tooltip that looks like markup as rich text.
inline QString shownToolTip(const QString& tip)
{
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// Every label under `root` (itself included) that would render its text as
// rich text, or open links, by object name and text.
inline QStringList richTextLabels(QWidget* root)
{
    QList<QLabel*> labels = root->findChildren<QLabel*>();
    if (auto* self = qobject_cast<QLabel*>(root)) labels.prepend(self);
    QStringList found;
    for (QLabel* label : labels) {
        const Qt::TextFormat format = label->textFormat();
        const bool rich = format == Qt::RichText || format == Qt::MarkdownText
            || (format == Qt::AutoText && Qt::mightBeRichText(label->text()));
        if (rich || (label->openExternalLinks() && format != Qt::PlainText))
            found << label->objectName() + QStringLiteral(": ") + label->text();
    }
    return found;
}

// Every widget under `root` (itself included) whose tooltip Qt would render
// as rich text, by object name and tooltip: a tooltip made from data keeps
// its markup visible, so rendered it still shows a '<'.
inline QStringList richToolTips(QWidget* root)
{
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    QStringList found;
    for (QWidget* widget : widgets) {
        const QString tip = widget->toolTip();
        if (!tip.isEmpty() && Qt::mightBeRichText(tip) && !shownToolTip(tip).contains(u'<'))
            found << widget->objectName() + QStringLiteral(": ") + tip;
    }
    return found;
}

// A message box's labels, with its informative text shown word for word.
inline QStringList richTextInBox(QMessageBox* box) { return richTextLabels(box); }

}  // namespace quilo::test
