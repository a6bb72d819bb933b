#pragma once
// The toolkit's plain panel: a framed area that other controls can take the place of (the image view
// replaces a placeholder panel).

#include <QFrame>

class Panel : public QFrame {
    Q_OBJECT

public:
    explicit Panel(QWidget* parent = nullptr);
};
