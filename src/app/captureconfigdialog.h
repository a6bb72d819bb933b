#pragma once
// Configure: the modal dialog in which the user picks the video source of the next Connect.

#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

#include "capture/capturesources.h"

class QDialogButtonBox;
class QLineEdit;
class QListWidget;

class CaptureConfigDialog : public QDialog {
    Q_OBJECT

public:
    // Lists "auto", the given cameras, the demo scene and a free-text source; current is selected.
    CaptureConfigDialog(const QList<CaptureDevice>& devices, const QString& current, QWidget* parent = nullptr);

    // The source the dialog stands at: a source word, a device path or the free text.
    QString selectedSource() const;
    // Selects the row of that source, or puts it into the free-text field.
    void selectSource(const QString& source);

private:
    void updateOkButton();

    QListWidget* m_list = nullptr;
    QLineEdit* m_description = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};

// Runs Configure over the cameras present now, starting from current; the source chosen, or nothing
// when the user cancelled.
std::optional<QString> chooseCaptureSource(QWidget* parent, const QString& current);
