// Named moments inside the store's writes whose files change after their commit, where a test can stop the process.
#pragma once

namespace nuvaro::store {

// The moments at which a write's database change and its files part: a test
// runs the write in a child process that stops at one of them and is killed
// there, then checks what the next run makes of the data folder.
enum class PausePoint {
  deletionMarked,         // a deletion's marker is on disk; its transaction has not committed
  deletionCommitted,      // the deletion committed; its files are still there
  deletionFinished,       // the deletion's files are gone and it is known finished; its marker is still there
  requestAnswerWritten,   // a memory request's answer waits under its own name; not committed
  requestCommitted,       // the request's effect committed; the request file is still there
  requestRemoved,         // the request file is gone; its answer is not yet in place
};

}  // namespace nuvaro::store
