#include "ui/BodyCharset.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

namespace
{
bool StartsWith(const std::string& strText, const char* pszPrefix)
{
    return strText.rfind(pszPrefix, 0) == 0;
}

// UTF-8 and ASCII bytes are shown as they are. The 16- and 32-bit forms hold zero bytes, at
// which the text read of the body stops, so what arrives of them is no text in that charset.
bool IsLeftAsItIs(const std::string& strCharset)
{
    return strCharset.empty() || strCharset == "utf-8" || strCharset == "utf8" ||
           strCharset == "us-ascii" || strCharset == "ascii" || StartsWith(strCharset, "utf-16") ||
           StartsWith(strCharset, "utf-32") || StartsWith(strCharset, "ucs-") ||
           strCharset == "utf16" || strCharset == "utf32";
}
} // namespace

std::string CBodyCharset::ToUtf8(const std::string& strBody, const std::string& strCharset)
{
    if (IsLeftAsItIs(strCharset))
        return strBody;
    QStringDecoder decoder(strCharset.c_str());
    if (!decoder.isValid())
        return strBody;
    const QString strText = decoder(QByteArrayView(strBody.data(), qsizetype(strBody.size())));
    return strText.toStdString();
}
