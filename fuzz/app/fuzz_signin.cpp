// The account service's replies that the sign-in reads: the service login's
// "extension-pragma" header and body, and the user card.
#include "fuzz_common.h"

#include "cloud/SignIn.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::quietQt();
    if (size > (64u << 10))
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    bool wellFormed = false;
    (void)fuzz::replyObject(data, size, &wellFormed);
    __lsan::ScopedDisabler qtReader;

    // The same bytes as the header, the body after the marker and the card.
    QString secret, nonce;
    if (parseExtensionPragma(true, bytes, secret, nonce)) {
        static const QRegularExpression decimal(QStringLiteral("^-?[0-9]{1,19}$"));
        FUZZ_CHECK(!secret.isEmpty());
        FUZZ_CHECK(decimal.match(nonce).hasMatch());
    }
    QString location;
    (void)parseServiceLoginReply(QByteArrayLiteral("prefix&&&START&&&") + bytes, location);
    (void)parseServiceLoginReply(bytes, location);
    QString nick, icon;
    (void)parseUserCard(bytes, nick, icon);
    return wellFormed ? 0 : -1;
}
