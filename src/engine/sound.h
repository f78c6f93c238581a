// How the engine sounds a SOUND action and the beep; the front end picks the
// player.
#pragma once

// Plays a wave file asynchronously; false when it cannot be played (the
// caller then beeps). The console front end installs a command-line
// player, the windowed one real audio. Null restores the default (none).
using sound_player = bool (*)(const char* file);
void tst_set_sound_player(sound_player player);
// Sounds the default beep (the terminal bell by default).
using beep_fn = void (*)();
void tst_set_beep(beep_fn beep);
// A sound_player that starts the first of aplay, paplay or pw-play found on
// PATH with the file as its one argument, and does not wait for it. False
// when the file is not readable, no player is installed or it cannot start.
bool tst_command_sound_player(const char* file);
