// Placeholder translation unit so the game library always has one source.
