#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>

#include "ui/AppIcon.h"

namespace
{
int g_argc = 1;
char g_arg0[] = "AppIcon_test";
char* g_argv[] = {g_arg0, nullptr};

TEST(AppIcon, OffersTheSixStoredSizes)
{
    QApplication app(g_argc, g_argv);
    const QIcon icon = CAppIcon::Icon();
    EXPECT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes(),
              (QList<QSize>{{16, 16}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
}

TEST(AppIcon, EverySizeAskedForComesOutDrawnAtThatSize)
{
    QApplication app(g_argc, g_argv);
    const QIcon icon = CAppIcon::Icon();
    // Stored sizes, sizes between them (scaled down from the next larger) and one above all.
    const struct
    {
        int nAsked;
        int nGot;
    } cases[] = {{16, 16}, {48, 48}, {256, 256}, {20, 20}, {100, 100}, {512, 256}};
    for (const auto& c : cases)
    {
        const QImage image = icon.pixmap(QSize(c.nAsked, c.nAsked)).toImage();
        EXPECT_EQ(image.size(), QSize(c.nGot, c.nGot)) << "asked for " << c.nAsked;
        // The middle of the icon is drawn, not transparent.
        EXPECT_GT(qAlpha(image.pixel(c.nGot / 2, c.nGot / 2)), 0) << "asked for " << c.nAsked;
    }
}
} // namespace
