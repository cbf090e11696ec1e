// Keeps the host library non-empty while it has no other sources.
