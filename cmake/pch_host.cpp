// The unit of the targets that compile the build's precompiled headers (cmake/Precompiled.cmake);
// it has no code of its own.
