// Filled in by the session's implementation.
