#pragma once
// Frame blending's and the replays' records that a game's hooks return.
namespace game {

// The pose of one car a replay camera may follow.
struct replay_camera_rig {};

// The sky view inputs kept with a logic frame.
struct replay_sky_inputs {};

// The visibility of one far object record.
struct record_visibility {};

} // namespace game
