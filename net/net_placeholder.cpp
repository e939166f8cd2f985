// The network room library; its socket arrives with the room protocol.
