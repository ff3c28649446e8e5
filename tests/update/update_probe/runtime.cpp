// The runtime library of a probe version: one function, named after the
// version, that gives the version.
extern "C" __attribute__((visibility("default"))) const char* MORU_PROBE_RUNTIME() {
  return MORU_PROBE_VERSION;
}
