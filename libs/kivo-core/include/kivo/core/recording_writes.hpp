#pragma once
// The steps that move, delete or adopt a person's recordings (the start-up recovery, the sweeps and
// the deletes) call `before_recording_write` before each write they make, to a file or to the
// database. Nothing happens there unless a watch is set: the crash tests set one that counts the
// writes of a step, or ends the process before the n-th, to see that a step cut short at any of its
// writes loses nothing.
namespace kivo {

using RecordingWriteWatch = void (*)();

void before_recording_write();
// The watch called from then on (none: nothing); answers the one it replaces.
RecordingWriteWatch watch_recording_writes(RecordingWriteWatch watch);

}  // namespace kivo
