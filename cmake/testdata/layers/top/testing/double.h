// The upper folder's test double in the layer check's test tree; only included,
// never compiled: no state, no lock.
