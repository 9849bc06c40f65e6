#pragma once
// Capturing a board's render scene in the scene tests.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

#include "board/model1.h"

namespace blend_test {

using scene_ptr = std::shared_ptr<const model1::render_scene>;

// With `previous`, the new scene shares what did not change since it;
// `bytes` receives what the capture added.
inline scene_ptr capture(model1& m, scene_ptr previous = nullptr, std::size_t* bytes = nullptr) {
    std::size_t added = 0;
    EXPECT_EQ(m.capture_render_scene(previous, added), "");
    if (bytes) *bytes = added;
    return previous;
}

} // namespace blend_test
