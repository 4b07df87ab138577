#pragma once

#include <QProxyStyle>

// The application's own style (the one Qt would choose, or the one the user named) with one
// change: the menu bar's extension-button icon is read from the style only when it is first
// drawn. The style reads that icon's file through an image reader that first loads every image
// format plugin (and libjpeg with them), which every window with a menu bar paid at start for a
// button that shows only when the menus do not fit.
// Thread contract: user-interface thread only, as every style.
class CLazyIconStyle final : public QProxyStyle
{
public:
    QIcon standardIcon(StandardPixmap nIcon, const QStyleOption* pOption,
                       const QWidget* pWidget) const override;
};
