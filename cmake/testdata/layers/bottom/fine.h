// The lower folder's header in the layer check's test tree; only included, never
// compiled: no state, no lock.
