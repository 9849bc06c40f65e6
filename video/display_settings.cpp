// The display settings that size the machine's picture (render scale and
// picture shape), the free camera and the replay camera's override.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "board/model1.h"

namespace {
constexpr float two_pi = 6.2831855f;
constexpr float pitch_limit = 1.55334f;
} // namespace

void model1::set_render_scale(int scale) {
    render_scale = std::clamp(scale, 1, 12);
    scaled_render = render_scale > 1;
    hd_raster = render_scale >= 2 && !std::getenv("M1_CLASSIC_RASTER");
    resize_frame();
}

void model1::set_aspect(float shape) {
    // A non-finite shape (an "--aspect" of "nan") would survive the clamp and
    // size the frame from lroundf(NaN): it counts as 4:3.
    if (!std::isfinite(shape)) shape = 4.0f / 3.0f;
    aspect = std::clamp(shape, 1.3333334f, 7.111111f);
    // 496 / 512 is the width of a native pixel against its height at 4:3.
    extra_columns = std::max(0L, std::lroundf((aspect * 384.0f * 496.0f / 512.0f - 496.0f) * 0.5f));
    resize_frame();
}

void model1::resize_frame() {
    const int width = (2 * extra_columns + 496) * render_scale;
    const int height = 384 * render_scale;
    if (frame_picture.width != width || frame_picture.height != height) {
        frame_picture = bitmap_rgb32(width, height, 0);
        // A GPU picture of a new size is checked against the CPU's again.
        recheck_gpu3d();
    }
    frame_cleared = true;
    const int native = 2 * extra_columns + 496;
    if (backdrop.picture.width != native || backdrop.picture.height != 384)
        backdrop.picture = bitmap_rgb32(native, 384, 0xFF000000u);
    backdrop.frame = -1;
    tile_memory.extra_in_use = 0;
    view->set_frame(static_cast<float>(render_scale), hd_raster, static_cast<float>(extra_columns));
}

void model1::set_free_cam(bool on) {
    free_cam = on;
    free_cam_reset();
}

void model1::free_cam_reset() {
    free_cam_pose_now = {};
    free_cam_matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
}

void model1::set_free_cam_pose(const free_cam_pose& pose) {
    for (float v : {pose.x, pose.y, pose.z, pose.yaw, pose.pitch})
        if (!std::isfinite(v)) return;
    free_cam_pose p = pose;
    p.yaw = std::remainderf(p.yaw, two_pi);
    p.pitch = std::clamp(p.pitch, -pitch_limit, pitch_limit);
    free_cam_pose_now = p;
    const float sy = std::sin(p.yaw), cy = std::cos(p.yaw), sp = std::sin(p.pitch), cp = std::cos(p.pitch);
    const float r[3][3] = {{cy, 0.0f, -sy}, {-sy * sp, cp, -cy * sp}, {sy * cp, sp, cy * cp}};
    for (int row = 0; row < 3; ++row) {
        for (int k = 0; k < 3; ++k) free_cam_matrix[3 * row + k] = r[row][k];
        free_cam_matrix[9 + row] = -(r[row][0] * p.x + r[row][1] * p.y + r[row][2] * p.z);
    }
}

void model1::free_cam_move(float forward, float strafe, float rise, float turn, float tilt) {
    free_cam_pose p = free_cam_pose_now;
    p.yaw = std::remainderf(p.yaw + turn, two_pi);
    p.pitch = std::clamp(p.pitch + tilt, -pitch_limit, pitch_limit);
    const float sy = std::sin(p.yaw), cy = std::cos(p.yaw), sp = std::sin(p.pitch), cp = std::cos(p.pitch);
    p.x += cp * sy * forward + cy * strafe;
    p.y += sp * forward + rise;
    p.z += cy * cp * forward - sy * strafe;
    set_free_cam_pose(p);
}

bool model1::set_replay_camera(const std::optional<replay_camera>& camera) {
    if (!playback_machine) {
        std::fputs("Replay camera: overrides require an isolated playback machine\n", stderr);
        return false;
    }
    if (camera) {
        // A negative view would index the views from below: refused like one above 5.
        if (camera->view > 5 || camera->view < 0) {
            std::fprintf(stderr, "Replay camera: invalid view index %d\n", camera->view);
            return false;
        }
        for (float v : camera->pose)
            if (!std::isfinite(v)) {
                std::fputs("Replay camera: non-finite pose\n", stderr);
                return false;
            }
    }
    replay_camera_override = camera;
    replay_camera_running = {};
    replay_view_active = false;
    replay_view.heading = 0.0f;
    replay_sky_shift.reset();
    replay_zoom.reset();
    replay_object.reset();
    return true;
}
