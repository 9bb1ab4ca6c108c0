#pragma once

#include <QString>

namespace exchange {

// Control name with its array index, as the window names it: txtValue(2).
inline QString Indexed(const char* arrayName, int index)
{
    return QStringLiteral("%1(%2)").arg(QLatin1String(arrayName)).arg(index);
}

// The window's controls that the rules read and write, by the names the
// window gives them.
namespace control {
inline const QString StationId = QStringLiteral("txtStationID");
inline const QString FunctionCode = QStringLiteral("txtFunID");
inline const QString StartRegister = QStringLiteral("txtStartID");
inline const QString DataLength = QStringLiteral("txtDataLength");
inline const QString TimerInterval = QStringLiteral("txtTimerSet");
inline const QString SentFrame = QStringLiteral("txtCommand");
inline const QString ReceivedFrame = QStringLiteral("txtState");
inline const QString PollCounter = QStringLiteral("lblCounter");
inline const QString EventCounter = QStringLiteral("lblErrCounter");
inline const QString ValuePanel = QStringLiteral("PictureShow");
inline const QString PortList = QStringLiteral("Combo1");
inline const QString RateList = QStringLiteral("Combo2");

// txtValue(i): the measured value of register i.
inline QString ValueBox(int registerNumber)
{
    return Indexed("txtValue", registerNumber);
}

// txtsetValue(i): calibration parameter i.
inline QString ParamBox(int paramIndex)
{
    return Indexed("txtsetValue", paramIndex);
}

// txtSetID(0) and txtSetID(1): the device address now and the new one.
inline const QString SourceAddress = Indexed("txtSetID", 0);
inline const QString TargetAddress = Indexed("txtSetID", 1);
}  // namespace control

// Status lamp: three images on top of each other, one in front.
namespace lamp {
inline const QString NotConnected = QStringLiteral("imgNotConnected");
inline const QString Yellow = QStringLiteral("ImgYellow");
inline const QString Connected = QStringLiteral("imgConnected");
}  // namespace lamp

}  // namespace exchange
