"""Route modules of the stand-in radio server: each defines register(server)."""
