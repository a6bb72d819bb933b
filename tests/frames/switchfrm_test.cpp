/*
 * Checks through type traits that TSwitchFrame keeps its five frame operations pure virtual. Each
 * helper struct overrides four of them and inherits the fifth, so it stays abstract only while
 * that one is pure in the base. No frame object is built here, which is why the empty bodies never
 * run.
 */
#include "frames/glblitfrm.h"
#include "frames/switchfrm.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// Frames that each leave one of the five operations out.
struct NoActivate : TSwitchFrame {
    void DeactivateFrame(TFrameParams) override { }
    void ShowImage(int32_t, const tperbeeld&) override { }
    void InitFrame(QWidget*, int32_t, int32_t) override { }
    void FreeFrameData() override { }
};
struct NoDeactivate : TSwitchFrame {
    void ActivateFrame(TFrameParams) override { }
    void ShowImage(int32_t, const tperbeeld&) override { }
    void InitFrame(QWidget*, int32_t, int32_t) override { }
    void FreeFrameData() override { }
};
struct NoShowImage : TSwitchFrame {
    void ActivateFrame(TFrameParams) override { }
    void DeactivateFrame(TFrameParams) override { }
    void InitFrame(QWidget*, int32_t, int32_t) override { }
    void FreeFrameData() override { }
};
struct NoInitFrame : TSwitchFrame {
    void ActivateFrame(TFrameParams) override { }
    void DeactivateFrame(TFrameParams) override { }
    void ShowImage(int32_t, const tperbeeld&) override { }
    void FreeFrameData() override { }
};
struct NoFreeFrameData : TSwitchFrame {
    void ActivateFrame(TFrameParams) override { }
    void DeactivateFrame(TFrameParams) override { }
    void ShowImage(int32_t, const tperbeeld&) override { }
    void InitFrame(QWidget*, int32_t, int32_t) override { }
};

}  // namespace

TEST(TSwitchFrame, FrameLeavingOutAnOperationCannotBeInstantiated)
{
    // Creating an object of an abstract frame would not compile, so the test asks the trait
    // instead.
    EXPECT_TRUE(std::is_abstract_v<TSwitchFrame>);
    EXPECT_TRUE(std::is_abstract_v<NoActivate>);
    EXPECT_TRUE(std::is_abstract_v<NoDeactivate>);
    EXPECT_TRUE(std::is_abstract_v<NoShowImage>);
    EXPECT_TRUE(std::is_abstract_v<NoInitFrame>);
    EXPECT_TRUE(std::is_abstract_v<NoFreeFrameData>);
    // The counterpart: a pure operation that TGLImageFrame does not override would make it
    // abstract and fail here.
    EXPECT_FALSE(std::is_abstract_v<TGLImageFrame>);
}
