#pragma once
// The protocol of the view frames that a host window creates, puts into one of its containers,
// feeds with images and takes down again, and the parcel that carries one image to a frame.

#include <QFrame>

#include <cstdint>
#include <vector>

class tbw32image;
class TOverlaydata;

// One image and the overlay set to draw over it. The host owns both and refills the parcel before
// every ShowImage; a frame reads them only during that call.
class tperbeeld {
public:
    tbw32image* Image = nullptr;
    TOverlaydata* Overlay = nullptr;
};

// Arguments of ActivateFrame and DeactivateFrame; the host passes none.
using TFrameParams = std::vector<int32_t>;

class TSwitchFrame : public QFrame {
    Q_OBJECT

public:
    // Created without a parent; the first activation places it into the host's container.
    explicit TSwitchFrame(QWidget* parent = nullptr);

    // Puts the frame into Host, builds what it shows and makes it live.
    virtual void ActivateFrame(TFrameParams params) = 0;
    // Takes the frame out of service; ActivateFrame may follow again.
    virtual void DeactivateFrame(TFrameParams params) = 0;
    // Valid while active.
    virtual void ShowImage(int32_t index, const tperbeeld& item) = 0;
    // Once, before the first activation.
    virtual void InitFrame(QWidget* host, int32_t a, int32_t b) = 0;
    // Releases what InitFrame and the first activation created; the creator then destroys the frame.
    virtual void FreeFrameData() = 0;

    QWidget* Host = nullptr;  // the host's container, not owned; set by InitFrame
};
