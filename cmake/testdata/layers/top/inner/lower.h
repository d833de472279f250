// Job: a header of the inner layer.
// Owner: none; no state.
// Threads: none; no lock.
