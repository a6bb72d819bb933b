#pragma once
// Runs a test body once for every SIMD target this build has and this processor runs, so that each
// dispatched kernel is compared, not only the widest.

#include <hwy/targets.h>

#include <gtest/gtest.h>

#include <functional>

inline void forEachTarget(const std::function<void()>& body)
{
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        body();
    }
    hwy::SetSupportedTargetsForTest(0);
}
