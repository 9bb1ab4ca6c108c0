#pragma once

#include <QDialog>
#include <QMap>
#include <QStringList>

#include "bus_view/bus_walk.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace app {

inline const QString kBusViewTitle = QStringLiteral("总线一览");

// Where the bus view starts: the window's port and rate, and the addresses to read.
struct BusViewStart {
    QStringList portEntries;  // the window's port list, "COM1" ...
    QString port;             // "COMn" or a line's address
    int baud = 9600;
    QString addresses;
    int marginMs = busview::BusWalk::kDefaultMarginMs;
};

// "总线一览": reads the five values of every address of a list, over and
// over, on one port, and shows a row for each address that answered with
// the time of its last answer. Choosing a row (double-click or "使用所选")
// hands its address back through Chosen and closes the dialog; the dialog
// does not touch the window itself.
class BusViewDialog : public QDialog {
    Q_OBJECT
public:
    explicit BusViewDialog(const BusViewStart& start, QWidget* parent = nullptr);

    // Reads the fields and starts the walk; false (and a note in the status
    // line) when the addresses cannot be read.
    bool StartWalk();
    void StopWalk();
    bool Walking() const { return walk_.Running(); }
    const busview::BusWalk& Walk() const { return walk_; }

    QTableWidget& Table() const { return *table_; }
    // The address shown in a row, 0 for none.
    int AddressAt(int row) const;
    int RowOf(int address) const;
    QString StatusText() const;
    void SetAddressesText(const QString& text);
    void Choose(int row);
    void done(int result) override;

signals:
    void Chosen(int address);

private:
    void OnAnswered(int address, const model::Reading& reading);
    void OnMissed(int address, bool answering);
    void OnLineDown(const QString& why);
    void ShowCounts();
    int RowFor(int address);
    void ToggleWalk();

    busview::BusWalk walk_;
    int marginMs_;
    QComboBox* port_;
    QComboBox* rate_;
    QLineEdit* addresses_;
    QPushButton* startButton_;
    QLabel* status_;
    QTableWidget* table_;
    QPushButton* chooseButton_;
    QPushButton* closeButton_;
    QMap<int, QDateTime> lastAnswer_;
};

}  // namespace app
