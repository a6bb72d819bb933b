/*
 * Builds the Help box from the two paths it is given. The button only emits openFolderRequested,
 * and the box's own connection hands the folder to the desktop.
 */
#include "app/helpdialog.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

QString programVersion()
{
    // PLINDO_VERSION must be defined as a string literal.
    return QStringLiteral(PLINDO_VERSION);
}

HelpDialog::HelpDialog(const QString& settingsFile, const QString& workFolder, QWidget* parent) : QDialog(parent)
{
    setWindowTitle("About plindocam");
    // One arg call with three strings fills the places in a single pass, so a path that itself
    // contains %1 is left as it is.
    m_text = new QLabel(QString("plindocam %1\n\nSettings file: %2\nWorking folder: %3\n\nThe maze \"maze24.bmp\", the "
                                "simulation pictures, the snapshots and \"events.csv\" are in the working folder.")
                            .arg(programVersion(), QDir::toNativeSeparators(settingsFile),
                                QDir::toNativeSeparators(workFolder)),
        this);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* open = buttons->addButton("Open working folder", QDialogButtonBox::ActionRole);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Captures the folder by value, since the constructor's reference may be gone by the click.
    connect(open, &QPushButton::clicked, this, [this, workFolder] { emit openFolderRequested(workFolder); });
    connect(this, &HelpDialog::openFolderRequested, this,
        [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
}

QString HelpDialog::text() const
{
    return m_text->text();
}
