// varn-scope --choose-port: a small dialog of its own that says which device COM1 and COM2 stand
// for and writes the user's choice to the mapping file. The main window never shows it.
#pragma once

#include "PortFile.h"
#include "PortList.h"

#include <QDialog>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;

// What the chooser lists; the machine's own ports unless a test gives others.
using PortLister = std::function<std::vector<SerialPortInfo>()>;

class PortChooser : public QDialog {
    Q_OBJECT

public:
    // Reads the mapping file at `path` (PortFilePath() in the program) and lists the ports.
    explicit PortChooser(std::string path, PortLister list = ListSerialPorts,
                         QWidget* parent = nullptr);

    QTreeWidget* ports = nullptr;
    QLabel* com1Now = nullptr;
    QLabel* com2Now = nullptr;
    QPushButton* useForCom1 = nullptr;
    QPushButton* useForCom2 = nullptr;
    QPushButton* com1Default = nullptr;
    QPushButton* com2Default = nullptr;
    QPushButton* refresh = nullptr;
    QPushButton* save = nullptr;
    QLabel* status = nullptr;

public slots:
    // Lists the ports there are now, keeping the selected one selected if it is still there.
    void Refresh();
    // Writes the choice to the mapping file, whole or not at all.
    void Save();

private:
    void Assign(const std::string& port, bool fromList);
    void ShowAssignments();

    std::string path_;
    PortLister list_;
    PortDevices chosen_;
    PortDevices saved_; // as the file has it
};
