#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace quilo::test {

// The clipboard as xclip, a reader independent of the program, sees it. The
// event loop keeps running meanwhile, so this process can answer when it owns
// the clipboard itself.
// `selection` is xclip's name for it: "clipboard" or "primary".
std::optional<QByteArray> xclipRead(const QString& type, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                    const QString& selection = QStringLiteral("clipboard"));
// The types the owner offers, without TARGETS, MULTIPLE, TIMESTAMP and SAVE_TARGETS.
QStringList xclipTypes();
// Every offered type with its bytes; a type xclip could not read maps to an empty value.
QMap<QString, QByteArray> xclipContent();
// Copies `text` to the clipboard as another program: xclip, which serves it
// until some other client takes the clipboard. True once it owns it; this
// thread's event loop does not run meanwhile.
bool xclipCopy(const QByteArray& text);

}  // namespace quilo::test
