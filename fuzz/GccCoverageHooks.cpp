// GCC's comparison tracing, which the plug-in binaries the session targets load are built with,
// also reports comparisons of floating-point values; libFuzzer takes the integer ones only.
// These take the rest, so that the binaries load; their values guide nothing.
extern "C" {
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
