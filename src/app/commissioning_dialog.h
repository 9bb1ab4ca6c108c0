#pragma once

#include <QDialog>
#include <QStringList>

#include "commissioning/commissioning_round.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace app {

inline const QString kCommissioningTitle = QStringLiteral("批量编址");

// Where the round starts: the window's port and rate.
struct CommissioningStart {
    QStringList portEntries;  // the window's port list, "COM1" ...
    QString port;             // "COMn" or a line's address
    int baud = 9600;
};

// "批量编址": the commissioning round in the window. New sensors connected
// one at a time at the factory address get the next free addresses; each is
// checked, its label asked for, and its row listed. The rows are saved as
// the sheet, the handover report and the agent's configuration.
class CommissioningDialog : public QDialog {
    Q_OBJECT
public:
    explicit CommissioningDialog(const CommissioningStart& start, QWidget* parent = nullptr);

    // Reads the fields and starts the round.
    void StartRound();
    void StopRound();
    bool RoundRunning() const { return round_.Running(); }
    const commissioning::Round& Round() const { return round_; }
    // How the round would be started from the fields now.
    commissioning::RoundSettings SettingsFromFields() const;

    void SetFactoryAddress(int address);
    void SetFirstAddress(int address);
    void SetCount(int count);
    void SetPollTiming(std::chrono::milliseconds pollInterval, std::optional<std::chrono::milliseconds> timeout);
    // Whether a sensor waits for its label now.
    bool LabelAsked() const;
    // The label field's text as if typed and confirmed; the round's word when it refuses it.
    QString EnterLabel(const QString& label);
    QTableWidget& Table() const { return *table_; }
    QString StatusText() const;
    QString NoteText() const;

    // Each writes the rows; the empty text on success, else why not.
    QString SaveSheet(const QString& path);
    QString SaveReport(const QString& path);
    QString SaveAgentFile(const QString& path);

    void done(int result) override;

private:
    void OnWaiting(int sequence, int factoryAddress, int nextAddress);
    void OnNeedsLabel(int sequence, int address);
    void OnRowDone(const commissioning::CommissionedSensor& row);
    void OnFinished(commissioning::RoundEnd end, const QString& message);
    void SetNote(const QString& text, bool fault);
    void ShowCounts();
    void ConfirmLabel();
    void SetFieldsEnabled(bool enabled);
    void AskPathAndSave(const QString& caption, const QString& filter, const QString& suffix,
                        QString (CommissioningDialog::*save)(const QString&));
    bool RowsUnsaved() const { return rowsSaved_ < round_.Rows().size(); }

    commissioning::Round round_;
    std::chrono::milliseconds pollInterval_{100};
    std::optional<std::chrono::milliseconds> timeout_;
    QComboBox* port_;
    QComboBox* rate_;
    QSpinBox* factory_;
    QSpinBox* first_;
    QSpinBox* count_;
    QPushButton* startButton_;
    QLabel* status_;
    QLabel* note_;
    QLabel* labelPrompt_;
    QLineEdit* label_;
    QPushButton* labelButton_;
    QTableWidget* table_;
    QPushButton* sheetButton_;
    QPushButton* reportButton_;
    QPushButton* agentButton_;
    QPushButton* closeButton_;
    qsizetype rowsSaved_ = 0;
};

}  // namespace app
