#pragma once
// A game's video description. The tile video, the 3D pipeline, frame blending
// and the host define and read its fields; the board only carries the pointer.
namespace game {

struct video_profile {};

} // namespace game
