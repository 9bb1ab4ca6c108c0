/*
 * Hangs right-click menus on the window's frames and lets the feature wirings fill them. The
 * constructor installs one handler for each container; a click builds a new menu, passes it with
 * the container's name through the wirings in turn, and opens it at the mouse.
 */
#include "app/window_extras.h"

#include <QMenu>

#include "app/extra_menus.h"

namespace app {

WindowExtras::WindowExtras(FrmMain& window, exchange::RequestEngine& engine, exchange::WindowState& state,
                           seriallink::MSComm& serial, sensor::SerialSettings& settings,
                           sensor::SensorCommands& sensor, QObject* parent)
    : QObject(parent),
      window_(window),
      recording_(window, sensor),
      chart_(window, sensor),
      search_(window, serial, settings, sensor),
      busView_(window, serial, settings, sensor),
      commissioning_(window, serial, settings, sensor),
      diagnostics_(window, engine, state, serial)
{
    for (const QString& container : kValueMenuContainers)
        InstallMenu(container);
    InstallMenu(kPortFrame);
    InstallMenu(kFrameTextsFrame);
    if (QWidget* panel = window_.Control(exchange::control::ValuePanel))
        panel->setToolTip(kValuePanelToolTip);
}

void WindowExtras::InstallMenu(const QString& container)
{
    QWidget* widget = window_.Control(container);
    if (!widget)
        return;
    widget->setContextMenuPolicy(Qt::CustomContextMenu);
    // With this object as context, the connection ends when it is destroyed.
    connect(widget, &QWidget::customContextMenuRequested, this, [this, container, widget](const QPoint& at) {
        // Built anew for each click, so the entries fit the moment. It can be a local because exec
        // returns only once the menu has closed.
        QMenu menu(widget);
        FillMenu(container, menu);
        menu.exec(widget->mapToGlobal(at));
    });
}

void WindowExtras::FillMenu(const QString& container, QMenu& menu)
{
    // The wirings add their entries in this order.
    recording_.FillMenu(container, menu);
    chart_.FillMenu(container, menu);
    search_.FillMenu(container, menu);
    busView_.FillMenu(container, menu);
    commissioning_.FillMenu(container, menu);
    diagnostics_.FillMenu(container, menu);
}

}  // namespace app
