#pragma once
// One whole frame: the camera and view, then the status screen while there is no match to
// show, or the match: floor, arena, effects, magnet fields, scrap, robots (the local one
// on top), the heads-up display and the full-screen flashes. Main thread only.

// World half-size the camera frames, eased towards the arena's radius; never reset.
extern float cam_extent;

// dt: the frame's animation step in seconds (at most 0.1; 0 during a hitstop).
void render_frame(float dt);
