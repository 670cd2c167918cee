// The shared library is the internal archive linked whole; this file gives it a source.
