#pragma once
// The Help box: which plindocam this is, which settings file and working folder it uses, the keys of
// the window and the files it writes, and a way to open that folder in the file manager.

#include <QDialog>
#include <QList>
#include <QString>

class QLabel;

// One of the window's keys, as the Help box lists it.
struct HelpKey {
    QString keys;  // as the user reads them, "Ctrl+Q"
    QString does;
};

class HelpDialog : public QDialog {
    Q_OBJECT

public:
    // keys: the window's keys, in the order listed; none leaves the list out.
    HelpDialog(
        const QString& settingsFile, const QString& workFolder, const QList<HelpKey>& keys, QWidget* parent = nullptr);

    // Adds the web view's address, with its token, to the box.
    void setWebAddress(const QString& address);

    QString text() const;
    // What the box says when the folder could not be opened; empty until then.
    QString openFolderNotice() const;

signals:
    // Asked to open the working folder; by default the desktop's file manager does, and when none
    // can the box says so, with the folder's path to copy.
    void openFolderRequested(const QString& folder);

private:
    void sayFolderNotOpened(const QString& folder);

    QLabel* m_text = nullptr;
    QLabel* m_notice = nullptr;
};

// The program's version, as the build names it.
QString programVersion();
