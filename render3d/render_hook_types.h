#pragma once
// The 3D pipeline's records that a game's hooks return.
namespace game {

// One extra 3D object a game adds to the display list's picture.
struct render_object {};

// Per-object rendering effects that travel with the object's polygons.
struct object_effects {};

} // namespace game
