// A small pool of worker threads for work that splits into independent
// pieces (tiles, tile rows, layers). Every piece must write only its own
// memory and compute the same bytes whichever thread runs it, so a result
// never depends on the number of threads or on timing. Pen input, the tick
// and every event the replay or a room compares stay on the main thread;
// they may hand such pieces to the pool and wait for them.
#pragma once
#include <cstddef>
#include <functional>

// Threads that ParallelFor uses, the calling thread included. By default one
// per core the process may run on (its CPU affinity, so taskset and
// container limits count), 1 on a one-core machine.
int WorkerThreadCount();
// Sets the count (the "WorkerThreads" setting, tests and benchmarks; 1 =
// everything on the calling thread, at most 256); 0 goes back to the
// machine's default. Not to be called while a ParallelFor runs.
void SetWorkerThreadCount(int Count);

// Runs Piece(i) for every i in [0, Count) and returns when all are done. The
// calling thread takes part; a ParallelFor inside a piece runs serially.
// Two callers on different threads each get workers of their own (a file
// written beside the window and the window's work); a third at the same
// time runs its pieces itself. An
// exception thrown by a piece is rethrown here once every piece has ended.
void ParallelFor(size_t Count, const std::function<void(size_t)>& Piece);
