// The painting engine library.
