// The engine's lock message while a wait for another station's table lock
// lasts: a small window over the program that names the table and who holds
// it, with "Abbrechen" to stop waiting; the program's windows keep painting
// meanwhile, and only that window takes input.
#pragma once

namespace cvn {

// Hands the engine the lock message and the idle and break procedures that
// go with it; Remove gives the engine its defaults back.
void InstallLockWaitMessage();
void RemoveLockWaitMessage();

}  // namespace cvn
