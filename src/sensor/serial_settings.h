#pragma once

#include <QObject>
#include <QString>

#include "exchange/panel.h"
#include "exchange/window_state.h"
#include "link/serial_component.h"

namespace sensor {

inline const QString kChoosePortMessage = QStringLiteral("请选择端口");
inline const QString kPortInUseMessage = QStringLiteral("所选的串行端口已被其他设备所使用!");
inline const QString kPortInUseTitle = QStringLiteral("系统信息");
inline const QString kSavedMessage = QStringLiteral("串口设置保存成功");
inline const QString kSaveFailedMessage = QStringLiteral("串口设置保存失败：%1");
inline const QString kSettingsTitle = QStringLiteral("系统提示");

// The serial settings: start-up, the choice of port and the saving of the
// port settings (comm.set), all through the panel and the serial component. Their
// steps go on past a step the serial component refuses, as the operator
// expects of them: a port that cannot be opened is reported by the next read.
class SerialSettings {
public:
    SerialSettings(exchange::Panel& panel, seriallink::SerialComponent& serial, exchange::WindowState& state);
    ~SerialSettings();
    SerialSettings(const SerialSettings&) = delete;
    SerialSettings& operator=(const SerialSettings&) = delete;

    void Load();          // the window's Load
    void PortChoice();    // Click of Combo1
    void SaveSettings();  // Click of cmdCom "保存设置"
    void OpenOnComm();

    // The device of the port that closed when it went away is back: opened
    // again as the port choice opens it, at the same rate.
    void DeviceReturned();

private:
    QString LineSettings() const;
    void ReadStoredSettings();
    void ConfigureClosedPort();
    void SelectStoredRate();
    void SelectStoredPort();
    bool CloseAndTakeChosenPort();

    exchange::Panel& panel_;
    seriallink::SerialComponent& serial_;
    exchange::WindowState& state_;
    QMetaObject::Connection returnedConnection_;
};

}  // namespace sensor
