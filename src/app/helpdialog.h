#pragma once
// The Help box: which plindocam this is, which settings file and working folder it uses, and a way
// to open that folder in the file manager.

#include <QDialog>
#include <QString>

class QLabel;

class HelpDialog : public QDialog {
    Q_OBJECT

public:
    HelpDialog(const QString& settingsFile, const QString& workFolder, QWidget* parent = nullptr);

    QString text() const;

signals:
    // Asked to open the working folder; by default the desktop's file manager does.
    void openFolderRequested(const QString& folder);

private:
    QLabel* m_text = nullptr;
};

// The program's version, as the build names it.
QString programVersion();
