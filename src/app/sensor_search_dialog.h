#pragma once

#include <QDialog>
#include <QList>

#include "sensor_search/sensor_search.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace app {

inline const QString kSearchDialogTitle = QStringLiteral("查找传感器");

// "查找传感器…": searches every port present at the four rates and lists
// what answered. Choosing a row (double-click or "使用所选") hands it back
// through Chosen; the dialog does not touch the window itself.
class SensorSearchDialog : public QDialog {
    Q_OBJECT
public:
    explicit SensorSearchDialog(const QList<sensorsearch::SearchPort>& ports, QWidget* parent = nullptr,
                                int marginMs = sensorsearch::SensorSearch::kDefaultMarginMs);

    // Starts the search; Finished comes when it is done or cancelled.
    void StartSearch();
    const QList<sensorsearch::FoundSensor>& Results() const { return found_; }
    bool Searching() const { return search_.Running(); }
    void Choose(int row);
    // "取消" while searching stops the search and keeps the dialog open;
    // afterwards it closes the dialog.
    void reject() override;

signals:
    void Chosen(const sensorsearch::FoundSensor& sensor);
    void SearchFinished();

private:
    void AddResult(const sensorsearch::FoundSensor& sensor);
    void OnProgress(int done, int total);
    void OnFinished(bool cancelled);

    QList<sensorsearch::SearchPort> ports_;
    int marginMs_;
    sensorsearch::SensorSearch search_;
    QList<sensorsearch::FoundSensor> found_;
    QTableWidget* table_;
    QProgressBar* progress_;
    QLabel* status_;
    QPushButton* cancelButton_;
    QPushButton* chooseButton_;
};

}  // namespace app
