// Keeps the fuzz support library non-empty while no target needs shared code.
