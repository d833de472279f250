// Job: the upper folder's test double in the layer check's test tree; only included, never
// compiled.
// Owner: none; no state.
// Threads: none; no lock.
