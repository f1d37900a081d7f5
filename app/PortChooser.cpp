// The port chooser's dialog.
#include "PortChooser.h"

#include "PortSettings.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// A device name from the mapping file or the OS is shown in at most this many average
// characters, its middle left out: a name of thousands would push the buttons off the screen.
constexpr int kDeviceNameChars = 48;

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// `device` shortened to fit `label`, in a direction isolate of its own (FSI ... PDI), so that
// right-to-left letters or overrides in a name never reorder the words beside it.
QString ShownDevice(const std::string& device, const QLabel& label) {
    const QFontMetrics metrics(label.font());
    const QString elided = metrics.elidedText(Text(device), Qt::ElideMiddle,
                                              metrics.averageCharWidth() * kDeviceNameChars);
    return QChar(0x2068) + elided + QChar(0x2069);
}

// What else is known of a port, after its description.
QString Details(const SerialPortInfo& port) {
    QStringList parts;
    if (port.name != port.device)
        parts << Text(port.device);
    if (const auto& usb = port.usb) {
        QString line = QStringLiteral("USB %1:%2").arg(Text(usb->vendorId), Text(usb->productId));
        if (!usb->serialNumber.empty())
            line += QStringLiteral(", serial ") + Text(usb->serialNumber);
        parts << line;
    }
    if (!port.driver.empty())
        parts << QStringLiteral("driver ") + Text(port.driver);
    return parts.join(QStringLiteral("; "));
}

QPushButton* Button(const QString& text, const QString& accessibleName, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(accessibleName);
    button->setAutoDefault(false);
    return button;
}

} // namespace

PortChooser::PortChooser(std::string path, PortLister list, QWidget* parent)
    : QDialog(parent)
    , path_(std::move(path))
    , list_(std::move(list)) {
    setWindowTitle(QStringLiteral("Choose the serial port - Varn Trigger-Scope"));
    auto* layout = new QVBoxLayout(this);

    auto* heading = new QLabel(
        QStringLiteral("The device is on one of these serial &ports. Select it, then choose "
                       "which of the window's\nbuttons stands for it: COM2 is tried first at "
                       "start-up."),
        this);
    layout->addWidget(heading);
    ports = new QTreeWidget(this);
    ports->setObjectName(QStringLiteral("ports"));
    ports->setAccessibleName(QStringLiteral("Serial ports"));
    ports->setColumnCount(3);
    ports->setHeaderLabels(
        {QStringLiteral("Port"), QStringLiteral("Description"), QStringLiteral("Details")});
    ports->setRootIsDecorated(false);
    ports->setAllColumnsShowFocus(true);
    ports->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ports->setMinimumSize(640, 160);
    heading->setBuddy(ports);
    layout->addWidget(ports);

    auto* grid = new QGridLayout;
    const auto row = [&](int index, const char* name, QLabel*& now, QPushButton*& use,
                         QPushButton*& byDefault) {
        const QString port = QString::fromLatin1(name);
        auto* label = new QLabel(port + u':', this);
        now = new QLabel(this);
        now->setAccessibleName(port + QStringLiteral(" now"));
        // Names come from a file and the OS: never read as markup.
        now->setTextFormat(Qt::PlainText);
        now->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Alt+1 and Alt+2.
        use = Button(QStringLiteral("Use for COM&") + port.back(),
                     QStringLiteral("Use the selected port for %1").arg(port), this);
        byDefault = Button(QStringLiteral("Default for %1").arg(port),
                           QStringLiteral("Give %1 its default device").arg(port), this);
        grid->addWidget(label, index, 0);
        grid->addWidget(now, index, 1);
        grid->addWidget(use, index, 2);
        grid->addWidget(byDefault, index, 3);
        connect(use, &QPushButton::clicked, this,
                [this, port] { Assign(port.toStdString(), true); });
        connect(byDefault, &QPushButton::clicked, this,
                [this, port] { Assign(port.toStdString(), false); });
    };
    row(0, "COM1", com1Now, useForCom1, com1Default);
    row(1, "COM2", com2Now, useForCom2, com2Default);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    status = new QLabel(this);
    status->setAccessibleName(QStringLiteral("Status"));
    status->setWordWrap(true);
    status->setTextFormat(Qt::PlainText);
    layout->addWidget(status);

    auto* buttons = new QDialogButtonBox(this);
    refresh = Button(QStringLiteral("&Refresh"), QStringLiteral("Refresh the list of ports"), this);
    save = Button(QStringLiteral("&Save"), QStringLiteral("Save the choice"), this);
    auto* close = Button(QStringLiteral("&Close"), QStringLiteral("Close"), this);
    buttons->addButton(refresh, QDialogButtonBox::ResetRole);
    buttons->addButton(save, QDialogButtonBox::AcceptRole);
    buttons->addButton(close, QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(refresh, &QPushButton::clicked, this, &PortChooser::Refresh);
    connect(save, &QPushButton::clicked, this, &PortChooser::Save);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // Ctrl+Q ends it as it ends the window; Escape already closes a dialog.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated, this,
            &QDialog::reject);

    const PortFileContents contents = ReadPortFile(path_);
    chosen_ = contents.devices;
    saved_ = contents.devices;
    if (!contents.problem.empty())
        status->setText(QStringLiteral("%1 is not used: %2. Save writes a new one.")
                            .arg(Text(path_), Text(contents.problem)));
    Refresh();
    ShowAssignments();
    ports->setFocus();
}

void PortChooser::Refresh() {
    const QString selected = ports->currentItem() ? ports->currentItem()->text(0) : QString();
    ports->clear();
    for (const SerialPortInfo& port : list_()) {
        auto* item =
            new QTreeWidgetItem(ports, {Text(port.name), Text(port.description), Details(port)});
        if (item->text(0) == selected)
            ports->setCurrentItem(item);
    }
    if (!ports->currentItem() && ports->topLevelItemCount() > 0)
        ports->setCurrentItem(ports->topLevelItem(0));
    useForCom1->setEnabled(ports->topLevelItemCount() > 0);
    useForCom2->setEnabled(ports->topLevelItemCount() > 0);
    const QString none =
        QStringLiteral("No serial ports found. Plug the adapter in, then Refresh.");
    if (ports->topLevelItemCount() == 0)
        status->setText(none);
    else if (status->text() == none)
        status->clear(); // the adapter is in now
}

void PortChooser::Assign(const std::string& port, bool fromList) {
    if (fromList) {
        if (!ports->currentItem())
            return;
        chosen_[port] = ports->currentItem()->text(0).toStdString();
    } else {
        chosen_.erase(port);
    }
    status->clear();
    ShowAssignments();
}

void PortChooser::ShowAssignments() {
    const auto show = [this](const std::string& port, QLabel* now) {
        const auto shown = [now](const std::string& device) { return ShownDevice(device, *now); };
        const std::string variable = "VARN_" + port;
        const PortDevice inEffect = LookUpPortDevice(port);
        const auto chosen = chosen_.find(port);
        QString text;
        if (inEffect.source == DeviceSource::Environment) {
            text = QStringLiteral("%1 (%2 is set and wins over the file)")
                       .arg(shown(inEffect.device), Text(variable));
        } else if (chosen != chosen_.end()) {
            const auto saved = saved_.find(port);
            const bool kept = saved != saved_.end() && saved->second == chosen->second;
            text = QStringLiteral("%1 (%2)").arg(shown(chosen->second),
                                                 kept ? QStringLiteral("from ports.conf")
                                                      : QStringLiteral("chosen, not saved yet"));
        } else {
            text = QStringLiteral("%1 (default)").arg(shown(inEffect.device));
        }
        now->setText(text);
    };
    show("COM1", com1Now);
    show("COM2", com2Now);
}

void PortChooser::Save() {
    if (const std::string error = WritePortFile(path_, chosen_); !error.empty()) {
        status->setText(QStringLiteral("Not saved: %1.").arg(Text(error)));
        return;
    }
    saved_ = chosen_;
    status->setText(QStringLiteral("Saved to %1. The window uses it from its next start, or "
                                   "when a port button is pressed.")
                        .arg(QDir::toNativeSeparators(Text(path_))));
    ShowAssignments();
}
