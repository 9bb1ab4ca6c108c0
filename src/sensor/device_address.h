#pragma once

#include <QByteArray>
#include <QString>

#include "exchange/panel.h"
#include "exchange/request_engine.h"

namespace sensor {

inline const QString kBadSourceAddressMessage = QStringLiteral("你输入的原设备地址格式有误!");
inline const QString kBadTargetAddressMessage = QStringLiteral("你输入的目标设备地址格式有误!");
inline const QString kZeroAddressMessage = QStringLiteral("请指定正确的设备地址，正确值范围为1-35");
inline const QString kTargetRangeMessage = QStringLiteral("请指定正确的设备地址，正确值范围为1-35!");

// "设备地址修改操作": ask the sensor for its bus address, or give it a new one.
class DeviceAddress {
public:
    DeviceAddress(exchange::Panel& panel, exchange::RequestEngine& engine);

    void QueryAddress();   // cmdReadAdd
    void ChangeAddress();  // cmdChangeID
    // Byte 3 of the reply is the address; it goes to txtSetID(0) and txtStationID.
    void ShowAddress(const QByteArray& reply);

private:
    exchange::Panel& panel_;
    exchange::RequestEngine& engine_;
};

}  // namespace sensor
