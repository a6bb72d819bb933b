/*
 * Builds the Help box from one plain-text label, filled in the constructor, and a notice label
 * that stays hidden until opening the folder fails. The button does not open the folder itself: it
 * emits openFolderRequested, and a connection made in the constructor hands the folder to the
 * desktop. The labels hold the box's text, and the getters read it back from them.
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
    return QStringLiteral(PLINDO_VERSION);
}

namespace {

// What the program writes in the working folder.
constexpr char kFiles[] = "Files written in the working folder:\n"
                          "  snap0.bmp, snap1.bmp, ...  snapshots (Grab, Snap on alarm)\n"
                          "  alarm-YYYYMMDD-HHMMSS.mkv  a clip of each alarm event (Clip on alarm)\n"
                          "  watch-YYYYMMDD-HHMMSS.mkv  the watch, in segments (Record the watch)\n"
                          "  run-N.csv, runs.csv  each run's frames, and a line per run (Start/end)\n"
                          "  events.csv  the event log: alarms, snapshots, lost sources, problems";

// Begins with a blank line because the constructor puts it straight after the file list. A key
// "Ctrl+Q" that does "quit" becomes the line "  Ctrl+Q  quit".
QString KeyList(const QList<HelpKey>& keys)
{
    if (keys.isEmpty())
        return {};
    QString list = "\n\nKeys:";
    for (const HelpKey& key : keys)
        list += QString("\n  %1  %2").arg(key.keys, key.does);
    return list;
}

}  // namespace

HelpDialog::HelpDialog(
    const QString& settingsFile, const QString& workFolder, const QList<HelpKey>& keys, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle("About plindocam");
    // One arg call fills all the markers in a single pass, so a "%1" inside a path stays as it is.
    m_text = new QLabel(QString("plindocam %1\n\nSettings file: %2\nWorking folder: %3\n\nThe maze \"maze24.bmp\" and "
                                "the simulation pictures are read from the working folder.\n\n%4%5")
                            .arg(programVersion(), QDir::toNativeSeparators(settingsFile),
                                QDir::toNativeSeparators(workFolder), kFiles, KeyList(keys)),
        this);
    m_text->setObjectName("text");
    m_text->setTextFormat(Qt::PlainText);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_notice = new QLabel(this);
    m_notice->setObjectName("notice");
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_notice->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* open = buttons->addButton("Open working folder", QDialogButtonBox::ActionRole);
    open->setObjectName("openFolder");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(m_notice);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The folder is captured by copy, since the constructor's reference may be gone by the time of
    // the click.
    connect(open, &QPushButton::clicked, this, [this, workFolder] { emit openFolderRequested(workFolder); });
    connect(this, &HelpDialog::openFolderRequested, this, [this](const QString& folder) {
        // Without a file manager the desktop only says so on standard error, where nobody looks.
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
            sayFolderNotOpened(folder);
    });
}

void HelpDialog::setWebAddress(const QString& address)
{
    // Appends to what is shown, so a second call would add a second address, not replace the
    // first.
    m_text->setText(m_text->text()
        + QString("\n\nWeb view: %1\n  (the token in it lets anyone with the address watch: share it only with them)")
              .arg(address));
}

QString HelpDialog::text() const
{
    return m_text->text();
}

QString HelpDialog::openFolderNotice() const
{
    // isHidden reads the label's own flag, so the notice is returned even while the dialog is not
    // on screen; isVisible would be false then.
    return m_notice->isHidden() ? QString() : m_notice->text();
}

void HelpDialog::sayFolderNotOpened(const QString& folder)
{
    m_notice->setText(QString("No file manager could open the working folder. Its path, to copy:\n%1")
                          .arg(QDir::toNativeSeparators(folder)));
    m_notice->show();
}
