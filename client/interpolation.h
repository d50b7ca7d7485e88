#pragma once
// The snapshot shown in a frame: the other robots 3 ticks in the past, interpolated
// between the two stored states around that moment, and the local robot as predicted.
#include "client/snapshot.h"

// Only while connected with at least one stored snapshot.
Snapshot interpolate_snapshots();

// Puts the predicted local robot (plus correction) into `shown`, keeping the host's super
// magnet, scrap count and score, and moves the scrap it holds along with it.
void substitute_local_player(Snapshot &shown);
