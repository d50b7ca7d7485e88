#pragma once
// Advancing and drawing the screen effects, called by the frame at fixed places of its
// layer order. Each advances its live entries by dt (0 in a hitstop) and draws them.

void draw_ghosts(float dt);
void draw_particles(float dt);
void draw_shock_rings(float dt);
void draw_popups(float dt);
// The full-screen tint and the overdrive tint, the last things drawn in a frame.
void draw_flashes();
