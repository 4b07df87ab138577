#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QStyleFactory>

#include "ui/LazyIconStyle.h"

namespace
{
int g_argc = 1;
char g_arg0[] = "LazyIconStyle_test";
char* g_argv[] = {g_arg0, nullptr};

bool ImagePluginLoaded()
{
    std::ifstream maps("/proc/self/maps");
    std::string strLine;
    while (std::getline(maps, strLine))
        if (strLine.find("/imageformats/") != std::string::npos)
            return true;
    return false;
}

// Each test runs in a process of its own: nothing before it has loaded an image plugin.
TEST(LazyIconStyle, AWindowWithAMenuBarLoadsNoImagePluginUntilTheExtensionIconIsDrawn)
{
    QApplication app(g_argc, g_argv);
    QApplication::setStyle(new CLazyIconStyle);
    ASSERT_FALSE(ImagePluginLoaded());
    QMainWindow window;
    window.menuBar()->addMenu(QStringLiteral("&File"));
    const QIcon icon =
        QApplication::style()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
    EXPECT_FALSE(icon.isNull());
    EXPECT_FALSE(ImagePluginLoaded());

    // Once drawn it is the style's own icon, pixel for pixel.
    QStyle* pBase = static_cast<QProxyStyle*>(QApplication::style())->baseStyle();
    for (QStyle::StandardPixmap nIcon :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton})
    {
        const QImage lazy =
            QApplication::style()->standardIcon(nIcon).pixmap(QSize(16, 16)).toImage();
        const QImage own = pBase->standardIcon(nIcon).pixmap(QSize(16, 16)).toImage();
        EXPECT_FALSE(lazy.isNull());
        EXPECT_EQ(lazy, own) << nIcon;
    }
}

TEST(LazyIconStyle, KeepsTheStyleTheUserNamedAndEveryOtherIcon)
{
    qputenv("QT_STYLE_OVERRIDE", "windows");
    QApplication app(g_argc, g_argv);
    QApplication::setStyle(new CLazyIconStyle);
    auto* pStyle = static_cast<QProxyStyle*>(QApplication::style());
    EXPECT_EQ(pStyle->baseStyle()->name().toLower(), "windows");
    const QImage own =
        pStyle->baseStyle()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32).toImage();
    EXPECT_FALSE(own.isNull());
    EXPECT_EQ(pStyle->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32).toImage(), own);
}
} // namespace
