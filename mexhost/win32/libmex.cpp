// The stand-in libmex.dll has no code of its own: libmex.def forwards each of
// its names to the runtime in libmx.dll. The library needs one source.
