#pragma once

#include <QString>
#include <QUrl>

namespace quilo {

// The e-mail draft that feedback opens in the user's mail program.
struct FeedbackDraft {
    static constexpr const char* kSubject = "Quilo Feedback";

    // "mailto:<address>?subject=…&body=…", subject and message percent-encoded
    // as mailto header values: everything outside the characters a header
    // value may carry as they are (letters, digits, -._~!$'()*+,;:@) is written
    // as the percent-encoded bytes of its UTF-8 form, so '&', '=', '#', '%',
    // line breaks and non-ASCII text reach the body whole. The message is sent
    // exactly as typed.
    static QUrl mailtoUrl(const QString& supportEmail, const QString& message);
    static QByteArray encodeHeaderValue(const QString& text);
};

}  // namespace quilo
