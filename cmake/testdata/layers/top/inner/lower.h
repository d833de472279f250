// A header of the inner layer.
