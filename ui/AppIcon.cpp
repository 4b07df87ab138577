#include "ui/AppIcon.h"

#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QTimer>

#include <iterator>
#include <map>
#include <memory>

// The resource file is compiled into this static library, so it is registered by hand.
static void InitResources()
{
    Q_INIT_RESOURCE(vantorel);
}

namespace
{
constexpr int s_arrSizes[] = {16, 32, 48, 64, 128, 256};
constexpr int s_nLargest = s_arrSizes[std::size(s_arrSizes) - 1];

// Reads a size from the resources when it is asked for and keeps it only until the event loop
// next runs: the window system copies every size (twice while the window is made), the About
// box draws one. A plain QIcon decodes and holds every size for the life of the program (a
// third of a megabyte, most of it the 256-pixel one). Offers the stored sizes up to nLargest.
class CResourceIconEngine final : public QIconEngine
{
public:
    explicit CResourceIconEngine(int nLargest) : m_nLargest(nLargest) {}
    QIconEngine* clone() const override { return new CResourceIconEngine(m_nLargest); }
    QString key() const override { return QStringLiteral("CResourceIconEngine"); }
    bool isNull() override { return false; }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (int nSize : s_arrSizes)
            if (nSize <= m_nLargest)
                sizes.append(QSize(nSize, nSize));
        return sizes;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int nSide = qMin(qMin(size.width(), size.height()), m_nLargest);
        return QSize(nSide, nSide);
    }

    // The smallest stored size that is at least as large, scaled down when it is larger.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        const int nSide = actualSize(size, mode, state).width();
        if (nSide <= 0)
            return QPixmap();
        int nSource = s_nLargest;
        for (int nSize : s_arrSizes)
            if (nSize >= nSide)
            {
                nSource = nSize;
                break;
            }
        const auto found = m_pRecent->find(nSide);
        if (found != m_pRecent->end())
            return found->second;
        QImageReader reader(QStringLiteral(":/icons/vantorel-%1.png").arg(nSource), "png");
        reader.setAutoDetectImageFormat(false);
        if (nSource != nSide)
            reader.setScaledSize(QSize(nSide, nSide));
        const QPixmap result = QPixmap::fromImage(reader.read());
        if (m_pRecent->empty())
            QTimer::singleShot(0,
                               [pRecent = std::weak_ptr<Recent>(m_pRecent)]
                               {
                                   if (auto pLocked = pRecent.lock())
                                       pLocked->clear();
                               });
        m_pRecent->emplace(nSide, result);
        return result;
    }

    void paint(QPainter* pPainter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        pPainter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

private:
    const int m_nLargest;
    // Side in pixels to the pixmap read for it since the event loop last ran.
    using Recent = std::map<int, QPixmap>;
    std::shared_ptr<Recent> m_pRecent = std::make_shared<Recent>();
};
} // namespace

static QIcon MakeIcon(int nLargest)
{
    static const bool s_bInit = (InitResources(), true);
    (void)s_bInit;
    return QIcon(new CResourceIconEngine(nLargest));
}

QIcon CAppIcon::Icon()
{
    return MakeIcon(s_nLargest);
}

QIcon CAppIcon::SmallIcon()
{
    return MakeIcon(48);
}
