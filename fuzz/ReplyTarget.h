#pragma once

// What every vendor family's reply target does: read the body with the
// family's reader, then strip reasoning from the text as the program does.

#include "fuzz/FuzzTarget.h"
#include "intelligence/ReasoningStrippingAdapter.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace quilo::fuzz {

inline int readReply(std::optional<QString> (*parse)(const QByteArray&), const std::uint8_t* data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto text = parse(body);
    if (text) {
        const QString answer = ReasoningHygiene::strip(*text);
        QUILO_FUZZ_EXPECT(answer == answer.trimmed());
        QUILO_FUZZ_EXPECT(!answer.contains(QLatin1String("</think>")));
    }
    return 0;
}

}  // namespace quilo::fuzz
