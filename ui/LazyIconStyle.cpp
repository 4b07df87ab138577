#include "ui/LazyIconStyle.h"

#include <QIconEngine>
#include <QPainter>
#include <QPointer>

namespace
{
// Stands for one standard icon of a style and asks the style for it when a pixmap, a size or a
// paint is first wanted.
class CLazyStandardIconEngine final : public QIconEngine
{
public:
    CLazyStandardIconEngine(QStyle* pStyle, QStyle::StandardPixmap nIcon)
        : m_pStyle(pStyle), m_nIcon(nIcon)
    {
    }

    QIconEngine* clone() const override { return new CLazyStandardIconEngine(*this); }
    QString key() const override { return QStringLiteral("CLazyStandardIconEngine"); }
    bool isNull() override { return false; }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal dScale) override
    {
        return Icon().pixmap(size, dScale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().availableSizes(mode, state);
    }
    void paint(QPainter* pPainter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        Icon().paint(pPainter, rect, Qt::AlignCenter, mode, state);
    }

private:
    const QIcon& Icon()
    {
        if (!m_bRead && m_pStyle)
        {
            m_icon = m_pStyle->standardIcon(m_nIcon);
            m_bRead = true;
        }
        return m_icon;
    }

    QPointer<QStyle> m_pStyle;
    QStyle::StandardPixmap m_nIcon;
    bool m_bRead = false;
    QIcon m_icon;
};
} // namespace

QIcon CLazyIconStyle::standardIcon(StandardPixmap nIcon, const QStyleOption* pOption,
                                   const QWidget* pWidget) const
{
    if (nIcon == SP_ToolBarHorizontalExtensionButton || nIcon == SP_ToolBarVerticalExtensionButton)
        return QIcon(new CLazyStandardIconEngine(baseStyle(), nIcon));
    return QProxyStyle::standardIcon(nIcon, pOption, pWidget);
}
